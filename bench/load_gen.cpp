// A loopback load generator for signed requests. It signs every request before the clock
// starts (each with its own nonce, as a device would), so the measurement is the service's
// work and not the generator's, then sends them over keep-alive connections and counts.
//
//   qb_load_gen --port P [--path /v1/me] [--requests N] [--connections C]
// Prints one line: "requests N errors E seconds S per_second R p99_ms L" (L: the 99th
// percentile of one request's round trip).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "signed_http.h"

int main(int argc, char** argv) {
  int port = 0, connections = 8;
  std::string path = "/v1/me";
  size_t count = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") port = std::atoi(value.c_str());
    else if (name == "--path") path = value;
    else if (name == "--requests") count = std::strtoul(value.c_str(), nullptr, 10);
    else if (name == "--connections") connections = std::atoi(value.c_str());
  }
  if (port <= 0) {
    std::fprintf(stderr,
                 "usage: qb_load_gen --port P [--path /v1/me] [--requests N] [--connections C]\n");
    return 2;
  }
  qb::bench::DeviceKey key;
  {
    // The first request makes the person; it isn't counted.
    qb::bench::Connection warm(port);
    std::string response;
    if (int status = warm.exchange(key.request("GET", path), response); status != 200) {
      std::fprintf(stderr, "warm-up request answered %d:\n%s\n", status, response.c_str());
      return 1;
    }
  }
  std::vector<std::string> requests;
  requests.reserve(count);
  for (size_t i = 0; i < count; ++i) requests.push_back(key.request("GET", path));

  std::atomic<size_t> next{0}, errors{0};
  std::vector<double> took_ms(requests.size());  // each slot written by one thread
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      qb::bench::Connection connection(port);
      std::string response;
      for (size_t i; (i = next++) < requests.size();) {
        auto sent = std::chrono::steady_clock::now();
        if (connection.exchange(requests[i], response) != 200) ++errors;
        took_ms[i] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count();
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::sort(took_ms.begin(), took_ms.end());
  double p99 =
      took_ms.empty() ? 0 : took_ms[std::min(took_ms.size() - 1, took_ms.size() * 99 / 100)];
  std::printf("requests %zu errors %zu seconds %.3f per_second %.0f p99_ms %.2f\n", requests.size(),
              errors.load(), seconds, static_cast<double>(requests.size()) / seconds, p99);
  return errors.load() ? 1 : 0;
}
