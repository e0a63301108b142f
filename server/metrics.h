// Counters for /metrics in the Prometheus text format: requests by route and status, their
// latency by route, and connections. Routes are patterns ("GET /v1/cartridges/{id}"), never
// raw paths, so the number of series stays bounded whatever clients send.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qb {

class Metrics {
 public:
  void record_request(const std::string& route, int status, double seconds);
  void connection_opened() {
    ++open_connections_;
    ++connections_total_;
  }
  void connection_closed() { --open_connections_; }
  void connection_refused() { ++connections_refused_; }
  // Work for the storage workers (see net/storage_workers.h): waiting for one, then running.
  void work_queued() { ++work_waiting_; }
  void work_started() {
    --work_waiting_;
    ++work_running_;
  }
  void work_done() { --work_running_; }
  // One anonymous signal; callers pass only fixed texts, so the series stay few.
  void record_signal(const std::string& kind, const std::string& detail);
  int64_t open_connections() const { return open_connections_; }

  std::string render() const;

 private:
  static constexpr std::array<double, 10> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                   0.025,  0.05,  0.1,    0.5,   2.5};
  struct Latency {
    std::array<uint64_t, kBuckets.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, Latency> latency_;
  std::map<std::pair<std::string, std::string>, uint64_t> signals_;
  std::atomic<int64_t> open_connections_{0};
  std::atomic<uint64_t> connections_total_{0};
  std::atomic<uint64_t> connections_refused_{0};
  std::atomic<int64_t> work_waiting_{0};
  std::atomic<int64_t> work_running_{0};
};

}  // namespace qb
