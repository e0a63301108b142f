// Pushes N synced keys through the service in batches of 100 and pulls them all back page by
// page, then inserts the same rows into a bare SQLite table with the service's durability
// settings (WAL, full sync, one transaction per batch of 100) in the same run.
//
//   qb_sync_throughput --port P --scratch DIR [--keys 10000]
// Prints the three times and "ratio R" = raw insert time / (push + pull time).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signed_http.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string value_of(size_t i) { return "\"note " + std::to_string(i) + ": a line of text that a person wrote\""; }

void must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  size_t keys = 10000;
  std::string scratch;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") port = std::atoi(value.c_str());
    else if (name == "--keys") keys = std::strtoul(value.c_str(), nullptr, 10);
    else if (name == "--scratch") scratch = value;
  }
  if (port <= 0 || scratch.empty()) {
    std::fprintf(stderr, "usage: qb_sync_throughput --port P --scratch DIR [--keys N]\n");
    return 2;
  }
  qb::bench::DeviceKey key;
  qb::bench::Connection connection(port);
  std::string response;
  const std::string path = "/v1/store/builtin%3Anotes";

  auto started = Clock::now();
  for (size_t i = 0; i < keys; i += 100) {
    std::string body = "{\"changes\":[";
    for (size_t k = i; k < std::min(keys, i + 100); ++k) {
      if (k > i) body += ',';
      body += "{\"key\":\"k" + std::to_string(k) + "\",\"value\":" + value_of(k) + "}";
    }
    body += "]}";
    if (int status = connection.exchange(key.request("POST", path, body), response); status != 200) {
      std::fprintf(stderr, "push answered %d: %s\n", status, response.c_str());
      return 1;
    }
  }
  double push = since(started);

  started = Clock::now();
  size_t pulled = 0;
  std::string cursor = "0";
  for (bool more = true; more;) {
    if (int status = connection.exchange(key.request("GET", path + "?since=" + cursor), response);
        status != 200) {
      std::fprintf(stderr, "pull answered %d: %s\n", status, response.c_str());
      return 1;
    }
    std::string body = qb::bench::Connection::body_of(response);
    // Counting "key" members and reading the two scalars is enough; no JSON library needed.
    for (size_t at = 0; (at = body.find("{\"key\":", at)) != std::string::npos; at += 7) ++pulled;
    size_t c = body.rfind("\"cursor\":");
    cursor = std::to_string(std::strtoll(body.c_str() + c + 9, nullptr, 10));
    more = body.find("\"more\":true") != std::string::npos;
  }
  double pull = since(started);
  if (pulled != keys) {
    std::fprintf(stderr, "pulled %zu keys, pushed %zu\n", pulled, keys);
    return 1;
  }

  sqlite3* db = nullptr;
  must(sqlite3_open((scratch + "/raw.sqlite3").c_str(), &db), db, "open");
  must(sqlite3_exec(db,
                    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                    "CREATE TABLE items (person_id TEXT, cart_key TEXT, key TEXT, value TEXT, "
                    "seq INTEGER, updated_at INTEGER, PRIMARY KEY (person_id, cart_key, key)) "
                    "WITHOUT ROWID; CREATE INDEX items_by_seq ON items(person_id, cart_key, seq);",
                    nullptr, nullptr, nullptr),
       db, "schema");
  sqlite3_stmt* insert = nullptr;
  must(sqlite3_prepare_v2(db, "INSERT INTO items VALUES ('p_bench', 'builtin:notes', ?1, ?2, ?3, 0)",
                          -1, &insert, nullptr),
       db, "prepare");
  started = Clock::now();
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

  std::printf("keys %zu push %.3f s pull %.3f s raw_inserts %.3f s ratio %.2f\n", keys, push, pull,
              raw, raw / (push + pull));
  return 0;
}
