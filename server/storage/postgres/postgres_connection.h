// A thin owner of one libpq connection: statements prepared once per connection and cached by
// their text, parameters as text (bytes as binary), results as RAII values, errors as
// StorageError carrying PostgreSQL's SQLSTATE. Not thread-safe: the pool hands a connection to
// one user at a time.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_error.h"

namespace qb {

// A failed statement; `sqlstate` tells a conflict worth retrying from a real fault.
class PgError : public StorageError {
 public:
  PgError(const std::string& message, std::string sqlstate)
      : StorageError(message), sqlstate(std::move(sqlstate)) {}
  // Another transaction won a race (serialization failure, deadlock): run it again.
  bool retryable() const { return sqlstate == "40001" || sqlstate == "40P01"; }
  std::string sqlstate;
};

// The parameters of one statement, numbered from 1 as in SQL's "$1" by the order of add().
class PgParams {
 public:
  PgParams& add(std::string_view text);
  PgParams& add(const std::string& text) { return add(std::string_view(text)); }
  PgParams& add(const char* text) { return add(std::string_view(text)); }
  PgParams& add(int64_t value);
  PgParams& add(int value) { return add(int64_t(value)); }
  PgParams& add(bool value) { return add(int64_t(value ? 1 : 0)); }
  PgParams& add(const std::optional<std::string>& text);
  PgParams& add(const std::optional<int64_t>& value);
  PgParams& add_null();
  PgParams& add_bytes(std::string_view bytes);  // for a bytea column

  int size() const { return static_cast<int>(values_.size()); }
  std::vector<const char*> pointers() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  std::vector<std::optional<std::string>> values_;
  std::vector<int> lengths_, formats_;
};

class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, PQclear) {}
  int rows() const { return PQntuples(result_.get()); }
  // Rows a write touched.
  int64_t affected() const;
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
  std::string text(int row, int column) const;
  int64_t int64(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  std::optional<int64_t> optional_int64(int row, int column) const;
  std::string bytes(int row, int column) const;  // a bytea column
  PGresult* raw() const { return result_.get(); }

 private:
  std::shared_ptr<PGresult> result_;
};

class PgConnection {
 public:
  // Connects; throws StorageError naming the address without its password.
  explicit PgConnection(const std::string& url);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement (prepared on first use on this connection).
  PgResult run(const std::string& sql, const PgParams& params = {});
  // Runs statements without parameters, several at once (schema steps, BEGIN, COMMIT).
  void exec(const std::string& sql);
  // Usable for the next user: connected and outside any transaction.
  bool healthy() const;

 private:
  PGconn* conn_ = nullptr;
  std::map<std::string, std::string> prepared_;  // statement text → its name here
};

// The address with any password replaced, for messages and logs.
std::string redacted_url(const std::string& url);

}  // namespace qb
