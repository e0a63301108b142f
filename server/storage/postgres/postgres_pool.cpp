/*
 * Lends connections: take reuses the most recently returned idle one or, while fewer than size_
 * exist, opens another, and a Lease's destructor passes it back to give_back. open_ counts idle
 * and lent connections together under mutex_; each return or freed slot wakes one waiter.
 */
#include "storage/postgres/postgres_pool.h"

namespace qb {

PgPool::PgPool(std::string url, size_t size, std::chrono::milliseconds wait)
    : url_(std::move(url)), size_(std::max<size_t>(1, size)), wait_(wait) {
  idle_.push_back(std::make_unique<PgConnection>(url_));
  open_ = 1;
}

PgPool::Lease PgPool::take() {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait_, [this] { return !idle_.empty() || open_ < size_; })) {
    throw StorageError("all " + std::to_string(size_) +
                       " database connections stayed busy; try again shortly");
  }
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(conn));
  }
  // Counted before unlocking, so the connect runs outside the lock without others overshooting
  // size_; the catch frees the slot if it throws.
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<PgConnection>(url_));
  } catch (...) {
    lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

void PgPool::give_back(std::unique_ptr<PgConnection> conn) {
  // A connection left inside a transaction or cut off would hand its trouble to the next user.
  if (conn && !conn->healthy()) conn.reset();
  std::lock_guard lock(mutex_);
  if (conn) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
}

}  // namespace qb
