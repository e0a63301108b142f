// A loopback load generator for signed requests. It signs every request before the clock
// starts (each with its own nonce, as a device would), so the measurement is the service's
// work and not the generator's, then sends them over keep-alive connections and counts.
//
//   qb_load_gen --port P [--path /v1/me] [--requests N] [--connections C]
// Prints one line: "requests N errors E seconds S per_second R".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "auth/signed_message.h"
#include "util/encoding.h"

namespace {

struct Options {
  int port = 0;
  std::string path = "/v1/me";
  size_t requests = 20000;
  int connections = 8;
};

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends one request and reads its whole answer; returns the status, or -1 when the
// connection failed.
int exchange(int fd, const std::string& request, std::string& buffer) {
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    off += static_cast<size_t>(n);
  }
  buffer.clear();
  size_t head_end = std::string::npos, need = 0;
  char chunk[8192];
  while (true) {
    if (head_end == std::string::npos) {
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t cl = buffer.find("Content-Length: ");
        size_t length = cl == std::string::npos || cl > head_end ? 0 : std::strtoul(buffer.c_str() + cl + 16, nullptr, 10);
        need = head_end + 4 + length;
      }
    }
    if (head_end != std::string::npos && buffer.size() >= need) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return std::atoi(buffer.c_str() + 9);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") o.port = std::atoi(value.c_str());
    else if (name == "--path") o.path = value;
    else if (name == "--requests") o.requests = std::strtoul(value.c_str(), nullptr, 10);
    else if (name == "--connections") o.connections = std::atoi(value.c_str());
  }
  if (o.port <= 0 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: qb_load_gen --port P [--path /v1/me] [--requests N] [--connections C]\n");
    return 2;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  std::string key = "ed25519:" + qb::base64url_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));

  auto make_request = [&] {
    std::string time = std::to_string(std::time(nullptr));
    unsigned char raw_nonce[16];
    randombytes_buf(raw_nonce, sizeof raw_nonce);
    std::string nonce = qb::base64url_encode(std::string_view(reinterpret_cast<char*>(raw_nonce), 16));
    std::string message = qb::signed_message("GET", o.path, time, nonce, "");
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    return "GET " + o.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
           "x-qb-key: " + key + "\r\nx-qb-time: " + time + "\r\nx-qb-nonce: " + nonce +
           "\r\nx-qb-sig: " + qb::base64url_encode(std::string_view(reinterpret_cast<char*>(sig), 64)) +
           "\r\n\r\n";
  };

  // The first request makes the person; it isn't counted.
  {
    int fd = connect_loopback(o.port);
    std::string buffer;
    int status = exchange(fd, make_request(), buffer);
    ::close(fd);
    if (status != 200) {
      std::fprintf(stderr, "warm-up request answered %d:\n%s\n", status, buffer.c_str());
      return 1;
    }
  }
  std::vector<std::string> requests;
  requests.reserve(o.requests);
  for (size_t i = 0; i < o.requests; ++i) requests.push_back(make_request());

  std::atomic<size_t> next{0}, errors{0};
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < o.connections; ++c) {
    threads.emplace_back([&] {
      int fd = connect_loopback(o.port);
      std::string buffer;
      for (size_t i; (i = next++) < requests.size();) {
        int status = exchange(fd, requests[i], buffer);
        if (status != 200) {
          ++errors;
          if (status < 0) {
            ::close(fd);
            fd = connect_loopback(o.port);
          }
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("requests %zu errors %zu seconds %.3f per_second %.0f\n", requests.size(),
              errors.load(), seconds, static_cast<double>(requests.size()) / seconds);
  return errors.load() ? 1 : 0;
}
