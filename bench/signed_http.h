// A minimal signed HTTP/1.1 client for the benchmarks: one keep-alive loopback connection, an
// Ed25519 device key, requests signed exactly as the app signs them.
#pragma once

#include <string>

namespace qb::bench {

class DeviceKey {
 public:
  DeviceKey();  // a new key
  const std::string& text() const { return text_; }
  // The whole request, signed now with a fresh nonce.
  std::string request(const std::string& method, const std::string& target,
                      const std::string& body = "") const;

 private:
  unsigned char secret_[64];
  std::string text_;
};

class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one request and reads the whole answer into `response` (head and body); answers the
  // status, or -1 when the connection failed (it is then reopened for the next request).
  int exchange(const std::string& request, std::string& response);
  // The body of the last answer read by exchange.
  static std::string body_of(const std::string& response);

 private:
  void open();
  int port_;
  int fd_ = -1;
};

}  // namespace qb::bench
