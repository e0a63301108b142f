#include "cluster/pg_event_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "util/bounded_json.h"
#include "util/ids.h"
#include "util/log.h"

namespace qb {
namespace {

constexpr const char* kChannel = "qb_bus";
constexpr const char* kOwnTopic = "bus";    // the bus's own messages: join, beat, bye
constexpr size_t kBatchBytes = 256 * 1024;  // NOTIFY text sent in one round trip at most
constexpr std::chrono::milliseconds kFirstRetry{200};
constexpr std::chrono::milliseconds kLongestRetry{5000};

int64_t ms_between(std::chrono::steady_clock::time_point a,
                   std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Runs `sql`; false when it failed (the connection broke).
bool run(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

}  // namespace

PgEventBus::PgEventBus(std::string url) : url_(std::move(url)), id_(random_id("in_", 12)) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PgEventBus::~PgEventBus() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PgEventBus::subscribe(const std::string& topic, Subscriber subscriber) {
  subscribers_[topic] = std::move(subscriber);
}

void PgEventBus::start() {
  if (listener_.joinable()) return;
  listener_ = std::thread([this] { listen_loop(); });
  sender_ = std::thread([this] { send_loop(); });
}

void PgEventBus::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  if (sender_.joinable()) sender_.join();
}

bool PgEventBus::publish(const nlohmann::json& message) {
  if (!message.is_object() || message.empty()) {
    log_line("bus: a message that isn't an object with a topic was dropped");
    return true;
  }
  // Serialised once, outside the lock; this instance's id and the message's number are put
  // at the end of the object's text rather than into a copy of it.
  std::string text = bus_text(message);
  text.pop_back();  // the closing brace
  text += ",\"i\":\"" + id_ + "\",\"n\":";
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    text += std::to_string(sequence_++) + "}";
    if (text.size() > kMaxBusMessageBytes) return false;
    if (queue_.size() >= kMaxQueued) {
      overflowed_ = true;
      return true;
    }
    queue_.push_back(std::move(text));
  }
  queued_.notify_one();
  return true;
}

void PgEventBus::queue_own(nlohmann::json message, bool urgent) {
  message["t"] = kOwnTopic;
  message["i"] = id_;
  {
    std::lock_guard lock(mutex_);
    message["n"] = sequence_++;
    if (urgent) {
      queue_.push_front(bus_text(message));
    } else {
      queue_.push_back(bus_text(message));
    }
  }
  queued_.notify_one();
}

template <typename F>
void PgEventBus::each_subscriber(F&& call) {
  for (auto& [topic, s] : subscribers_) {
    try {
      call(s);
    } catch (const std::exception& e) {
      log_line("bus: " + topic + ": " + e.what());
    }
  }
}

PGconn* PgEventBus::open_connection(bool listen) {
  // A time limit and keepalives, so a database that vanished from the network is noticed, not
  // waited on (a stopping service waits for these threads).
  const char* keys[] = {"dbname",
                        "connect_timeout",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "application_name",
                        nullptr};
  const char* values[] = {url_.c_str(), "5", "1", "10", "5", "3", "quillbin-bus", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn) == CONNECTION_OK &&
      (!listen || run(conn, std::string("LISTEN ") + kChannel))) {
    return conn;
  }
  log_line(std::string("bus: can't reach the database: ") + PQerrorMessage(conn));
  PQfinish(conn);
  return nullptr;
}

void PgEventBus::sleep_for(std::chrono::milliseconds timeout) {
  pollfd fd{wake_fd_, POLLIN, 0};
  poll(&fd, 1, static_cast<int>(timeout.count()));
}

void PgEventBus::listen_loop() {
  PGconn* conn = nullptr;
  auto retry = kFirstRetry;
  bool first = true;
  auto next_check = Clock::now() + std::chrono::milliseconds(kBeatMs);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (!conn) {
      conn = open_connection(true);
      if (!conn) {
        sleep_for(retry);
        retry = std::min(retry * 2, kLongestRetry);
        continue;
      }
      retry = kFirstRetry;
      // What came while nobody listened is lost: start over from storage, and have the others
      // say again who is present (they may have answered a join nobody heard).
      if (!first)
        each_subscriber([](Subscriber& s) {
          if (s.resync) s.resync();
        });
      queue_own({{"e", "join"}, {"again", false}}, true);
      if (first) {
        std::lock_guard lock(mutex_);
        listening_ = true;
      }
      queued_.notify_one();
      first = false;
    }
    pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(std::max<int64_t>(0, ms_between(Clock::now(), next_check))));
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !PQconsumeInput(conn)) {
      log_line(std::string("bus: stopped hearing the others: ") + PQerrorMessage(conn));
      PQfinish(conn);
      conn = nullptr;
      continue;
    }
    while (PGnotify* n = PQnotifies(conn)) {
      std::string text = n->extra ? n->extra : "";
      PQfreemem(n);
      receive(text);
    }
    auto now = Clock::now();
    if (now >= next_check) {
      forget_silent(now);
      next_check = now + std::chrono::milliseconds(kBeatMs);
    }
  }
  if (conn) PQfinish(conn);
}

void PgEventBus::send_loop() {
  PGconn* conn = nullptr;
  auto retry = kFirstRetry;
  bool first = true;
  auto next_beat = Clock::now();
  auto next_try = Clock::now();
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Nothing leaves before this instance listens, so whoever hears from it can answer.
      queued_.wait_until(lock, conn ? next_beat : next_try, [&] {
        return stopping_ || (conn && listening_ && (overflowed_ || !queue_.empty()));
      });
      if (stopping_) break;
      if (overflowed_) {
        // Some message never left: whoever should have heard it must look again.
        overflowed_ = false;
        lock.unlock();
        queue_own({{"e", "join"}, {"again", true}}, true);
      }
    }
    if (!conn) {
      conn = open_connection(false);
      if (!conn) {
        next_try = Clock::now() + retry;
        retry = std::min(retry * 2, kLongestRetry);
        continue;
      }
      retry = kFirstRetry;
      // What this instance sent before the break may never have left.
      if (!first) queue_own({{"e", "join"}, {"again", true}}, true);
      first = false;
    }
    auto now = Clock::now();
    if (now >= next_beat) {
      if (listening_now()) queue_own({{"e", "beat"}}, false);
      next_beat = now + std::chrono::milliseconds(kBeatMs);
    }
    if (!flush(conn)) {
      log_line(std::string("bus: can't send: ") + PQerrorMessage(conn));
      PQfinish(conn);
      conn = nullptr;
    }
  }
  if (conn) {
    std::string bye = bus_text({{"t", kOwnTopic}, {"e", "bye"}, {"i", id_}});
    if (char* literal = PQescapeLiteral(conn, bye.c_str(), bye.size())) {
      run(conn, std::string("NOTIFY ") + kChannel + ", " + literal);
      PQfreemem(literal);
    }
    PQfinish(conn);
  }
}

bool PgEventBus::flush(PGconn* conn) {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(mutex_);
      size_t bytes = 0;
      while (!queue_.empty() && bytes < kBatchBytes) {
        bytes += queue_.front().size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (batch.empty()) return true;
    // Several statements in one query run as one transaction: the batch is delivered whole,
    // in order, when it commits. Lost with the connection if it fails; the others are told
    // to resync once a new one is made.
    std::string sql;
    for (const auto& text : batch) {
      char* literal = PQescapeLiteral(conn, text.c_str(), text.size());
      if (!literal) return false;
      sql += std::string("NOTIFY ") + kChannel + ", " + literal + ";";
      PQfreemem(literal);
    }
    if (!run(conn, sql)) return false;
  }
}

void PgEventBus::receive(const std::string& text) {
  // Anyone who may NOTIFY on the database can write here: read it as any outside JSON.
  auto parsed = parse_bounded_json(text);
  if (!parsed) return;
  auto& message = *parsed;
  if (!message.is_object() || !message["i"].is_string() || !message["t"].is_string()) return;
  std::string from = message["i"];
  if (from == id_) return;  // this instance's own
  std::string topic = message["t"];
  if (topic == kOwnTopic) {
    std::string event = message.value("e", "");
    if (event == "bye") {
      heard_.erase(from);
      each_subscriber([&](Subscriber& s) {
        if (s.gone) s.gone(from);
      });
      return;
    }
  }
  // An instance heard for the first time (or again after it was forgotten) listens, as does
  // one that joins after its link broke: tell it who is present here.
  bool fresh = heard_.insert_or_assign(from, Clock::now()).second;
  bool join = topic == kOwnTopic && message.value("e", "") == "join";
  bool again = join && message.value("again", false);
  if (fresh || join) {
    each_subscriber([&](Subscriber& s) {
      if (again && s.resync) s.resync();
      if (s.announce) s.announce();
    });
  }
  if (topic == kOwnTopic) return;
  auto found = subscribers_.find(topic);
  if (found == subscribers_.end() || !found->second.message) return;
  try {
    found->second.message(message);
  } catch (const std::exception& e) {
    log_line("bus: " + topic + ": " + e.what());
  }
}

bool PgEventBus::listening_now() {
  std::lock_guard lock(mutex_);
  return listening_;
}

void PgEventBus::forget_silent(Clock::time_point now) {
  for (auto it = heard_.begin(); it != heard_.end();) {
    if (ms_between(it->second, now) < kSilentMs) {
      ++it;
      continue;
    }
    std::string instance = it->first;
    it = heard_.erase(it);
    log_line("bus: instance " + instance + " went silent");
    each_subscriber([&](Subscriber& s) {
      if (s.gone) s.gone(instance);
    });
  }
}

}  // namespace qb
