#include "cluster/pg_event_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "util/ids.h"
#include "util/log.h"

namespace qb {
namespace {

constexpr const char* kChannel = "qb_bus";
constexpr const char* kOwnTopic = "bus";   // the bus's own messages: join, beat, bye
constexpr size_t kBatchBytes = 256 * 1024;  // NOTIFY text sent in one round trip at most
constexpr std::chrono::milliseconds kFirstRetry{200};
constexpr std::chrono::milliseconds kLongestRetry{5000};

int64_t ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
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
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void PgEventBus::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void PgEventBus::publish(nlohmann::json message) {
  message["i"] = id_;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    message["n"] = sequence_++;
    std::string text = bus_text(message);
    if (text.size() > kMaxBusMessageBytes) {
      log_line("bus: a message of " + std::to_string(text.size()) + " bytes was dropped");
      return;
    }
    if (queue_.size() >= kMaxQueued) {
      overflowed_ = true;
      return;
    }
    queue_.push_back(std::move(text));
  }
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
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

bool PgEventBus::connect() {
  // A time limit and keepalives, so a database that vanished from the network is noticed, not
  // waited on (a stopping service waits for this thread).
  const char* keys[] = {"dbname", "connect_timeout", "keepalives", "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "application_name", nullptr};
  const char* values[] = {url_.c_str(), "5", "1", "10", "5", "3", "quillbin-bus", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) == CONNECTION_OK) {
    PGresult* r = PQexec(conn_, (std::string("LISTEN ") + kChannel).c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (ok && PQsetnonblocking(conn_, 0) == 0) return true;
  }
  log_line(std::string("bus: can't listen: ") + PQerrorMessage(conn_));
  disconnect();
  return false;
}

void PgEventBus::disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  // What was waiting is lost with the connection; the others resync when this one is back.
  std::lock_guard lock(mutex_);
  queue_.clear();
  overflowed_ = false;
}

void PgEventBus::sleep_for(std::chrono::milliseconds timeout) {
  pollfd fd{wake_fd_, POLLIN, 0};
  poll(&fd, 1, static_cast<int>(timeout.count()));
  uint64_t n;
  (void)!read(wake_fd_, &n, sizeof n);
}

void PgEventBus::run() {
  auto retry = kFirstRetry;
  bool first = true;
  auto next_beat = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (!conn_) {
      if (!connect()) {
        sleep_for(retry);
        retry = std::min(retry * 2, kLongestRetry);
        continue;
      }
      retry = kFirstRetry;
      if (!first) each_subscriber([](Subscriber& s) { if (s.resync) s.resync(); });
      {
        std::lock_guard lock(mutex_);
        nlohmann::json join{{"t", kOwnTopic}, {"e", "join"}, {"again", !first}, {"i", id_},
                            {"n", sequence_++}};
        queue_.push_front(bus_text(join));
      }
      first = false;
      next_beat = Clock::now() + std::chrono::milliseconds(kBeatMs);
    }

    pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int wait = static_cast<int>(std::max<int64_t>(0, ms_between(Clock::now(), next_beat)));
    poll(fds, 2, wait);
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      (void)!read(wake_fd_, &n, sizeof n);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !PQconsumeInput(conn_)) {
      log_line(std::string("bus: lost the database: ") + PQerrorMessage(conn_));
      disconnect();
      continue;
    }
    take_notifications();
    auto now = Clock::now();
    if (now >= next_beat) {
      publish({{"t", kOwnTopic}, {"e", "beat"}});
      forget_silent(now);
      next_beat = now + std::chrono::milliseconds(kBeatMs);
    }
    if (!flush()) {
      log_line(std::string("bus: lost the database: ") + PQerrorMessage(conn_));
      disconnect();
      continue;
    }
    take_notifications();
  }
  if (conn_) {
    std::string bye = bus_text({{"t", kOwnTopic}, {"e", "bye"}, {"i", id_}, {"n", sequence_}});
    char* literal = PQescapeLiteral(conn_, bye.c_str(), bye.size());
    if (literal) {
      PQclear(PQexec(conn_, (std::string("NOTIFY ") + kChannel + ", " + literal).c_str()));
      PQfreemem(literal);
    }
    PQfinish(conn_);
    conn_ = nullptr;
  }
}

bool PgEventBus::flush() {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(mutex_);
      if (overflowed_) {
        // Some message never left: whoever should have heard it must look again.
        overflowed_ = false;
        queue_.push_front(bus_text({{"t", kOwnTopic}, {"e", "join"}, {"again", true},
                                    {"i", id_}, {"n", sequence_++}}));
      }
      size_t bytes = 0;
      while (!queue_.empty() && bytes < kBatchBytes) {
        bytes += queue_.front().size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (batch.empty()) return true;
    // Several statements in one query run as one transaction: the batch is delivered whole,
    // in order, when it commits.
    std::string sql;
    for (const auto& text : batch) {
      char* literal = PQescapeLiteral(conn_, text.c_str(), text.size());
      if (!literal) return false;
      sql += std::string("NOTIFY ") + kChannel + ", " + literal + ";";
      PQfreemem(literal);
    }
    PGresult* r = PQexec(conn_, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) return false;
  }
}

void PgEventBus::take_notifications() {
  const int own = PQbackendPID(conn_);
  while (PGnotify* n = PQnotifies(conn_)) {
    std::string text = n->extra ? n->extra : "";
    bool mine = n->be_pid == own;
    PQfreemem(n);
    if (!mine) receive(text);
  }
}

void PgEventBus::receive(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message["i"].is_string() || !message["t"].is_string()) return;
  std::string from = message["i"];
  if (from == id_) return;
  std::string topic = message["t"];
  if (topic == kOwnTopic) {
    std::string event = message.value("e", "");
    if (event == "bye") {
      heard_.erase(from);
      each_subscriber([&](Subscriber& s) { if (s.gone) s.gone(from); });
      return;
    }
    heard_[from] = Clock::now();
    if (event == "join") {
      bool again = message.value("again", false);
      each_subscriber([&](Subscriber& s) {
        if (again && s.resync) s.resync();
        if (s.announce) s.announce();
      });
    }
    return;
  }
  heard_[from] = Clock::now();
  auto found = subscribers_.find(topic);
  if (found == subscribers_.end() || !found->second.message) return;
  try {
    found->second.message(message);
  } catch (const std::exception& e) {
    log_line("bus: " + topic + ": " + e.what());
  }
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
    each_subscriber([&](Subscriber& s) { if (s.gone) s.gone(instance); });
  }
}

}  // namespace qb
