/*
 * A background thread drains a queue of room item writes in groups of at most max_batch_. It
 * commits each group with one RoomStore::put_room_items call, then runs each write's completion
 * with its outcome. submit appends under mutex_ and wakes the thread. The destructor sets
 * stopping_ and joins, and run returns only when the queue is empty, so writes queued before
 * destruction are still committed. When the group call throws, commit tries each write alone, so
 * one refused write does not fail the rest.
 */
#include "rooms/room_writer.h"

#include "util/log.h"

namespace qb {

RoomWriter::RoomWriter(RoomStore& rooms, size_t max_batch)
    : rooms_(rooms), max_batch_(max_batch), thread_([this] { run(); }) {}

RoomWriter::~RoomWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void RoomWriter::submit(RoomItemWrite write, Done done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(write), std::move(done)});
  }
  cv_.notify_one();
}

void RoomWriter::run() {
  std::vector<Pending> batch;
  std::vector<RoomItemWrite> writes;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to commit
      // With max_batch_ 32 and 50 queued, this takes 32. The next pass takes the other 18 without
      // waiting, because the wait predicate already holds.
      while (!queue_.empty() && batch.size() < max_batch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    writes.clear();
    for (auto& p : batch) writes.push_back(std::move(p.write));  // only storage reads them
    auto results = commit(writes);
    // results always has batch.size() entries, because commit sizes its output to the writes it
    // was given.
    for (size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
    batch.clear();
  }
}

std::vector<std::optional<RoomWrite>> RoomWriter::commit(const std::vector<RoomItemWrite>& writes) {
  std::vector<std::optional<RoomWrite>> out(writes.size());
  try {
    auto results = rooms_.put_room_items(writes);
    // Both bounds are checked, so if storage returns fewer results than writes, the missing
    // entries stay nullopt.
    for (size_t i = 0; i < out.size() && i < results.size(); ++i) out[i] = results[i];
    return out;
  } catch (const std::exception& e) {
    log_line(std::string("room writes failed: ") + e.what());
  }
  // A lone write that already failed has nothing to try separately.
  if (writes.size() == 1) return out;
  // Nothing of the group was stored, so writing them again in order keeps each room's
  // versions as they would have been.
  for (size_t i = 0; i < writes.size(); ++i) {
    try {
      out[i] = rooms_.put_room_items({writes[i]})[0];
    } catch (const std::exception& e) {
      log_line(std::string("a room write failed alone: ") + e.what());
    }
  }
  return out;
}

}  // namespace qb
