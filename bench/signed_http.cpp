/*
 * Builds and sends signed benchmark requests. DeviceKey makes an Ed25519 key pair with libsodium
 * and turns each request into complete HTTP/1.1 text with the key, the time, a random nonce and a
 * detached signature. Connection holds one blocking loopback socket. exchange sends that text and
 * reads one whole answer, reopening the socket after any failure so the next call starts on a
 * fresh connection.
 */
#include "signed_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "auth/signed_message.h"
#include "util/encoding.h"

namespace qb::bench {

DeviceKey::DeviceKey() {
  // libsodium must be initialised before the key pair or random bytes are made; a negative result
  // throws.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pk, secret_);
  text_ = "ed25519:" + base64url_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
}

std::string DeviceKey::request(const std::string& method, const std::string& target,
                               const std::string& body) const {
  // Whole seconds: requests made within one second differ only in nonce and signature.
  std::string time = std::to_string(std::time(nullptr));
  unsigned char raw_nonce[16];
  randombytes_buf(raw_nonce, sizeof raw_nonce);
  std::string nonce = base64url_encode(std::string_view(reinterpret_cast<char*>(raw_nonce), 16));
  std::string message = signed_message(method, target, time, nonce, body);
  unsigned char sig[crypto_sign_BYTES];
  // The signature covers signed_message's text, not the raw HTTP; its crypto_sign_BYTES (64) bytes
  // are what the header encodes.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_);
  return method + " " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
         "content-length: " + std::to_string(body.size()) + "\r\nx-qb-key: " + text_ +
         "\r\nx-qb-time: " + time + "\r\nx-qb-nonce: " + nonce +
         "\r\nx-qb-sig: " + base64url_encode(std::string_view(reinterpret_cast<char*>(sig), 64)) +
         "\r\n\r\n" + body;
}

Connection::Connection(int port) : port_(port) { open(); }

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::open() {
  // Closing first keeps a reopen after a failed exchange from leaking the old descriptor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int Connection::exchange(const std::string& request, std::string& response) {
  for (size_t off = 0; off < request.size();) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      open();
      return -1;
    }
    off += static_cast<size_t>(n);
  }
  response.clear();
  size_t head_end = std::string::npos, need = 0;
  char chunk[16384];
  // Reads until the head is complete and the body is in; e.g. head_end 100 and Content-Length 50
  // give need 154.
  while (head_end == std::string::npos || response.size() < need) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      open();
      return -1;
    }
    response.append(chunk, static_cast<size_t>(n));
    if (head_end == std::string::npos &&
        (head_end = response.find("\r\n\r\n")) != std::string::npos) {
      size_t cl = response.find("Content-Length: ");
      // The header name is matched case-sensitively, and a match past head_end (inside the body)
      // counts as no length.
      size_t length = cl == std::string::npos || cl > head_end
                          ? 0
                          : std::strtoul(response.c_str() + cl + 16, nullptr, 10);
      need = head_end + 4 + length;
    }
  }
  // The status is the three digits after "HTTP/1.1 ", which starts at offset 9.
  return std::atoi(response.c_str() + 9);
}

std::string Connection::body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

}  // namespace qb::bench
