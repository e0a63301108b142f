/*
 * Keeps Prometheus series and writes them out as text. record_request and record_signal add to
 * maps under one mutex, keyed by route and status or by kind and detail. render walks the same
 * maps under that lock. It also reads the atomic connection and storage-work values, which the
 * header's inline methods update without locking. The maps are ordered, so series come out sorted
 * by key.
 */
#include "metrics.h"

#include <sstream>

namespace qb {

namespace {
// Escapes a label value for the text format: backslash and double quote each get a backslash in
// front, and a newline becomes the two characters \n. A route a"b is written a\"b.
std::string label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

void Metrics::record_request(const std::string& route, int status, double seconds) {
  std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  Latency& l = latency_[route];
  // Buckets are cumulative. A request of 0.003 s counts in every bucket from 0.005 up, seven of
  // the ten. One slower than 2.5 s counts in none and shows only through count in the +Inf line.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++l.buckets[i];
  }
  ++l.count;
  l.sum += seconds;
}

void Metrics::record_signal(const std::string& kind, const std::string& detail) {
  std::lock_guard lock(mutex_);
  ++signals_[{kind, detail}];
}

std::string Metrics::render() const {
  // The HELP and TYPE lines hold no state, so they are written before the lock is taken.
  std::ostringstream out;
  out << "# HELP quillbin_http_requests_total HTTP requests answered, by route and status.\n"
         "# TYPE quillbin_http_requests_total counter\n";
  std::lock_guard lock(mutex_);
  for (const auto& [key, count] : requests_) {
    out << "quillbin_http_requests_total{route=\"" << label_value(key.first) << "\",status=\""
        << key.second << "\"} " << count << "\n";
  }
  out << "# HELP quillbin_http_request_duration_seconds Time from a whole request to its answer.\n"
         "# TYPE quillbin_http_request_duration_seconds histogram\n";
  for (const auto& [route, l] : latency_) {
    std::string r = label_value(route);
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      out << "quillbin_http_request_duration_seconds_bucket{route=\"" << r << "\",le=\""
          << kBuckets[i] << "\"} " << l.buckets[i] << "\n";
    }
    // The +Inf bucket must equal the total count, since every request falls under infinity.
    out << "quillbin_http_request_duration_seconds_bucket{route=\"" << r << "\",le=\"+Inf\"} "
        << l.count << "\n";
    out << "quillbin_http_request_duration_seconds_sum{route=\"" << r << "\"} " << l.sum << "\n";
    out << "quillbin_http_request_duration_seconds_count{route=\"" << r << "\"} " << l.count
        << "\n";
  }
  out << "# HELP quillbin_signals_total Anonymous signals of interest, by kind and detail.\n"
         "# TYPE quillbin_signals_total counter\n";
  for (const auto& [key, count] : signals_) {
    out << "quillbin_signals_total{kind=\"" << label_value(key.first) << "\",detail=\""
        << label_value(key.second) << "\"} " << count << "\n";
  }
  // The atomics are read one by one, so these values are not one snapshot together with the maps
  // above.
  out << "# HELP quillbin_http_open_connections Connections open now.\n"
         "# TYPE quillbin_http_open_connections gauge\n"
         "quillbin_http_open_connections "
      << open_connections_.load() << "\n";
  out << "# HELP quillbin_http_connections_total Connections accepted.\n"
         "# TYPE quillbin_http_connections_total counter\n"
         "quillbin_http_connections_total "
      << connections_total_.load() << "\n";
  out << "# HELP quillbin_http_connections_refused_total Connections turned away at the cap.\n"
         "# TYPE quillbin_http_connections_refused_total counter\n"
         "quillbin_http_connections_refused_total "
      << connections_refused_.load() << "\n";
  out << "# HELP quillbin_storage_work_waiting Requests and room frames waiting for a storage "
         "worker.\n"
         "# TYPE quillbin_storage_work_waiting gauge\n"
         "quillbin_storage_work_waiting "
      << work_waiting_.load() << "\n";
  out << "# HELP quillbin_storage_work_running Storage workers answering now.\n"
         "# TYPE quillbin_storage_work_running gauge\n"
         "quillbin_storage_work_running "
      << work_running_.load() << "\n";
  return out.str();
}

}  // namespace qb
