// Pushes N synced keys through the service in batches of 100 and pulls them all back page by
// page, then inserts the same rows into a bare SQLite table with the service's durability
// settings (WAL, full sync, one transaction per batch of 100) in the same run.
//
//   qb_sync_throughput --port P --scratch DIR [--keys 10000] [--rounds 3]
// The two alternate for a few rounds (each round a new device and a new file), since disk
// syncs on a shared machine vary a lot; the best of each is compared. Prints the times and
// "ratio R" = raw insert time / (push + pull time), and "raw_cpu_s" the CPU the raw inserts of
// all rounds took (the script compares it with the service's own CPU over its rounds).
#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signed_http.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string value_of(size_t i) {
  return "\"note " + std::to_string(i) + ": a line of text that a person wrote\"";
}

void must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

struct ServiceTimes {
  double push = 0, pull = 0;
};

ServiceTimes service_round(int port, size_t keys) {
  qb::bench::DeviceKey key;  // a new person each round
  qb::bench::Connection connection(port);
  std::string response;
  const std::string path = "/v1/store/builtin%3Anotes";
  ServiceTimes t;

  auto started = Clock::now();
  for (size_t i = 0; i < keys; i += 100) {
    std::string body = "{\"changes\":[";
    for (size_t k = i; k < std::min(keys, i + 100); ++k) {
      if (k > i) body += ',';
      body += "{\"key\":\"k" + std::to_string(k) + "\",\"value\":" + value_of(k) + "}";
    }
    body += "]}";
    if (int status = connection.exchange(key.request("POST", path, body), response);
        status != 200) {
      std::fprintf(stderr, "push answered %d: %s\n", status, response.c_str());
      std::exit(1);
    }
  }
  t.push = since(started);

  started = Clock::now();
  size_t pulled = 0;
  std::string cursor = "0";
  for (bool more = true; more;) {
    if (int status = connection.exchange(key.request("GET", path + "?since=" + cursor), response);
        status != 200) {
      std::fprintf(stderr, "pull answered %d: %s\n", status, response.c_str());
      std::exit(1);
    }
    std::string body = qb::bench::Connection::body_of(response);
    // Counting "key" members and reading the two scalars is enough; no JSON library needed.
    for (size_t at = 0; (at = body.find("{\"key\":", at)) != std::string::npos; at += 7) ++pulled;
    size_t c = body.rfind("\"cursor\":");
    cursor = std::to_string(std::strtoll(body.c_str() + c + 9, nullptr, 10));
    more = body.find("\"more\":true") != std::string::npos;
  }
  t.pull = since(started);
  if (pulled != keys) {
    std::fprintf(stderr, "pulled %zu keys, pushed %zu\n", pulled, keys);
    std::exit(1);
  }
  return t;
}

// CPU time of this process so far, user and system, in seconds.
double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double raw_round(const std::string& file, size_t keys) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db), db, "open");
  must(sqlite3_exec(db,
                    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                    "CREATE TABLE items (person_id TEXT, cart_key TEXT, key TEXT, value TEXT, "
                    "seq INTEGER, updated_at INTEGER, PRIMARY KEY (person_id, cart_key, key)) "
                    "WITHOUT ROWID; CREATE INDEX items_by_seq ON items(person_id, cart_key, seq);",
                    nullptr, nullptr, nullptr),
       db, "schema");
  sqlite3_stmt* insert = nullptr;
  must(
      sqlite3_prepare_v2(db, "INSERT INTO items VALUES ('p_bench', 'builtin:notes', ?1, ?2, ?3, 0)",
                         -1, &insert, nullptr),
      db, "prepare");
  auto started = Clock::now();
  for (size_t i = 0; i < keys; i += 100) {
    must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (size_t k = i; k < std::min(keys, i + 100); ++k) {
      std::string name = "k" + std::to_string(k), value = value_of(k);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(k + 1));
      must(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  }
  double raw = since(started);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return raw;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, rounds = 3;
  size_t keys = 10000;
  std::string scratch;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") port = std::atoi(value.c_str());
    else if (name == "--keys") keys = std::strtoul(value.c_str(), nullptr, 10);
    else if (name == "--scratch") scratch = value;
    else if (name == "--rounds") rounds = std::atoi(value.c_str());
  }
  if (port <= 0 || scratch.empty() || rounds < 1) {
    std::fprintf(stderr,
                 "usage: qb_sync_throughput --port P --scratch DIR [--keys N] [--rounds R]\n");
    return 2;
  }
  ServiceTimes best{1e9, 1e9};
  double best_raw = 1e9, raw_cpu = 0;
  for (int r = 0; r < rounds; ++r) {
    ServiceTimes t = service_round(port, keys);
    double cpu_before = process_cpu();
    double raw = raw_round(scratch + "/raw" + std::to_string(r) + ".sqlite3", keys);
    raw_cpu += process_cpu() - cpu_before;
    std::fprintf(stderr, "round %d: push %.3f s pull %.3f s, raw inserts %.3f s\n", r + 1, t.push,
                 t.pull, raw);
    if (t.push + t.pull < best.push + best.pull) best = t;
    best_raw = std::min(best_raw, raw);
  }
  std::printf("keys %zu push %.3f s pull %.3f s raw_inserts %.3f s ratio %.2f raw_cpu_s %.3f\n",
              keys, best.push, best.pull, best_raw, best_raw / (best.push + best.pull), raw_cpu);
  return 0;
}
