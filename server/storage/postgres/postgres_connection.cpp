#include "storage/postgres/postgres_connection.h"

#include <regex>

namespace qb {
namespace {

// Damage to the stored data itself, as opposed to a failure of one statement.
bool is_damage(const std::string& sqlstate) { return sqlstate == "XX001" || sqlstate == "XX002"; }

[[noreturn]] void fail(const std::string& what, PGconn* conn, const PGresult* result) {
  std::string sqlstate;
  if (result) {
    const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    sqlstate = s ? s : "";
  }
  std::string message =
      what + ": " + (result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (is_damage(sqlstate)) throw StorageDamaged(message);
  throw PgError(message, sqlstate);
}

}  // namespace

PgParams& PgParams::add(std::string_view text) {
  // Text parameters end at their first NUL, which would quietly cut the value short.
  if (text.find('\0') != std::string_view::npos) {
    throw StorageRefused("a text holds a NUL character, which PostgreSQL can't keep");
  }
  values_.emplace_back(std::string(text));
  lengths_.push_back(0);
  formats_.push_back(0);
  return *this;
}

PgParams& PgParams::add(int64_t value) { return add(std::to_string(value)); }

PgParams& PgParams::add(const std::optional<std::string>& text) {
  return text ? add(std::string_view(*text)) : add_null();
}

PgParams& PgParams::add(const std::optional<int64_t>& value) {
  return value ? add(*value) : add_null();
}

PgParams& PgParams::add_null() {
  values_.emplace_back(std::nullopt);
  lengths_.push_back(0);
  formats_.push_back(0);
  return *this;
}

PgParams& PgParams::add_bytes(std::string_view bytes) {
  values_.emplace_back(std::string(bytes));
  lengths_.push_back(static_cast<int>(bytes.size()));
  formats_.push_back(1);
  return *this;
}

std::vector<const char*> PgParams::pointers() const {
  std::vector<const char*> out;
  out.reserve(values_.size());
  for (const auto& v : values_) out.push_back(v ? v->data() : nullptr);
  return out;
}

int64_t PgResult::affected() const {
  const char* n = PQcmdTuples(result_.get());
  return n && *n ? std::stoll(n) : 0;
}

std::string PgResult::text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

int64_t PgResult::int64(int row, int column) const {
  if (is_null(row, column)) return 0;
  return std::stoll(PQgetvalue(result_.get(), row, column));
}

std::optional<std::string> PgResult::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::optional<int64_t> PgResult::optional_int64(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return int64(row, column);
}

std::string PgResult::bytes(int row, int column) const {
  size_t size = 0;
  auto* raw = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, column)), &size);
  if (!raw) throw StorageError("out of memory reading a stored file");
  std::string out(reinterpret_cast<const char*>(raw), size);
  PQfreemem(raw);
  return out;
}

PgConnection::PgConnection(const std::string& url) {
  conn_ = PQconnectdb(url.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    PQfinish(conn_);
    conn_ = nullptr;
    throw StorageError("can't connect to " + redacted_url(url) + ": " + message);
  }
  exec("SET client_min_messages = warning");
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::run(const std::string& sql, const PgParams& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string name = "s" + std::to_string(prepared_.size());
    PgResult made(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(made.raw()) != PGRES_COMMAND_OK) fail("prepare", conn_, made.raw());
    it = prepared_.emplace(sql, name).first;
  }
  auto values = params.pointers();
  PgResult result(PQexecPrepared(conn_, it->second.c_str(), params.size(), values.data(),
                                 params.lengths(), params.formats(), 0));
  auto status = PQresultStatus(result.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    fail("statement", conn_, result.raw());
  return result;
}

void PgConnection::exec(const std::string& sql) {
  PgResult result(PQexec(conn_, sql.c_str()));
  auto status = PQresultStatus(result.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("exec", conn_, result.raw());
}

bool PgConnection::healthy() const {
  return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

std::string redacted_url(const std::string& url) {
  // postgres://user:secret@host/… and …?password=secret
  static const std::regex in_authority(R"(^(postgres(?:ql)?://[^:/@?]*:)[^@/?]*@)");
  static const std::regex in_query(R"(([?&]password=)[^&]*)");
  std::string out = std::regex_replace(url, in_authority, "$1***@");
  return std::regex_replace(out, in_query, "$1***");
}

}  // namespace qb
