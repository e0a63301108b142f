// A bounded set of connections to one PostgreSQL database, made as they are first needed. A
// user takes one for a statement or a transaction and gives it back; when all are out, the
// next waits for one up to a deadline and then fails, so a stalled database turns into errors
// instead of a growing pile of waiting threads. A connection that broke is dropped on return
// and a fresh one made the next time. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/postgres/postgres_connection.h"

namespace qb {

class PgPool {
 public:
  // Connects once to check the address; throws StorageError.
  PgPool(std::string url, size_t size, std::chrono::milliseconds wait);

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease() { pool_.give_back(std::move(conn_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& operator*() { return *conn_; }
    PgConnection* operator->() { return conn_.get(); }

   private:
    PgPool& pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  // Throws StorageError when none comes free in time or a new one can't connect.
  Lease take();

  const std::string& url() const { return url_; }

 private:
  void give_back(std::unique_ptr<PgConnection> conn);

  const std::string url_;
  const size_t size_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  size_t open_ = 0;  // idle and lent out
};

}  // namespace qb
