// What each PostgreSQL role class starts from: the store's pool of connections, and the ways a
// role's method runs on it. Every method is one transaction on a connection from the pool;
// those that read before they write run SERIALIZABLE and are run again when PostgreSQL reports
// that a concurrent transaction won (so instances never interleave inside one), those of one
// statement run on their own.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "storage/postgres/postgres_pool.h"
#include "storage/storage_error.h"

namespace qb {

class PgSession {
 protected:
  explicit PgSession(PgPool& pool) : pool_(pool) {}

  // One page of a person's rows in key order (store_values_after, room_items_by): `from` is the
  // query from FROM on, with the person as $1, the page's length as $2 (LIMIT) and, after the
  // first page, the last key sent as $3 and $4; `size` is one row's bytes. A result arrives
  // whole, so the page's length is found from the sizes first and only its rows are fetched,
  // on one snapshot.
  PgResult keyed_page(const std::string& columns, const std::string& size, const std::string& from,
                      const std::string& person_id,
                      const std::optional<std::pair<std::string, std::string>>& after, size_t limit,
                      size_t max_bytes);
  // How a transaction keeps others out. kSerializable: as if alone, run again when another
  // won. kLockedFirst: READ COMMITTED for a body whose first statement locks the row every
  // such writer locks (the sync counter), so they queue instead of failing each other.
  enum class Isolation { kSerializable, kLockedFirst };
  // Runs `body` in one transaction and commits, running it again (a bounded number of times,
  // after a short random pause) when PostgreSQL aborts it for a conflict. `body` must only
  // touch the database.
  template <typename Body>
  auto transaction(Body&& body, Isolation isolation = Isolation::kSerializable)
      -> std::invoke_result_t<Body&, PgConnection&>;
  // The pause before the next attempt of a transaction that lost a race.
  static void back_off(int attempt);
  // Runs `body` on one snapshot of the database, reading only.
  template <typename Body>
  auto snapshot(Body&& body) -> std::invoke_result_t<Body&, PgConnection&>;
  // One statement on its own.
  PgResult run(const std::string& sql, const PgParams& params = {});

  PgPool& pool_;
};

template <typename Body>
auto PgSession::transaction(Body&& body, Isolation isolation)
    -> std::invoke_result_t<Body&, PgConnection&> {
  constexpr int kAttempts = 30;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) back_off(attempt);  // holding no connection: the winner may need one
    auto conn = pool_.take();
    try {
      conn->exec(isolation == Isolation::kSerializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                       : "BEGIN ISOLATION LEVEL READ COMMITTED");
      if constexpr (std::is_void_v<std::invoke_result_t<Body&, PgConnection&>>) {
        body(*conn);
        conn->exec("COMMIT");
        return;
      } else {
        auto result = body(*conn);
        conn->exec("COMMIT");
        return result;
      }
    } catch (const PgError& e) {
      try {
        conn->exec("ROLLBACK");
      } catch (const StorageError&) {
        // The connection broke; the pool drops it.
      }
      if (!e.retryable() || attempt == kAttempts) throw;
    } catch (...) {
      try {
        conn->exec("ROLLBACK");
      } catch (const StorageError&) {
      }
      throw;
    }
  }
}

template <typename Body>
auto PgSession::snapshot(Body&& body) -> std::invoke_result_t<Body&, PgConnection&> {
  auto conn = pool_.take();
  conn->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, PgConnection&>>) {
      body(*conn);
      conn->exec("COMMIT");
    } else {
      auto result = body(*conn);
      conn->exec("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      conn->exec("ROLLBACK");
    } catch (const StorageError&) {
    }
    throw;
  }
}

}  // namespace qb
