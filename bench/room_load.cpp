// The socket side of the room fan-out benchmark: rooms of sockets on loopback, one writer a
// room, in two phases, against any service that speaks the room protocol's writes and change
// events (ours, or the relay it is compared with).
//
//   qb_room_load --addresses FILE [--rate 2] [--seconds 8] [--threads 1] [--server-pid PID]
//
// FILE has one socket a line, "ROOM ADDRESS" (ws://127.0.0.1:PORT/…), already signed where the
// service wants it; a room's first line is its writer. The generator opens every socket,
// prints "open N" and waits for a line on stdin (the caller measures the service's memory
// meanwhile). Then:
//  1. fixed rate: each writer sets a value stamped with the send time `rate` times a second,
//     the writers spread evenly over the period; every change event received is timed;
//  2. closed loop: each writer sends its next write when the last one is answered; change
//     events received are counted.
// It prints one JSON line with the figures, its own CPU use and wait for a CPU in each phase
// (so a saturated generator, or a machine busy with other work, shows) and, given the
// service's pid, the service's.
//
// The work per event is kept to what the figures need: one read() per ready socket, the frame
// header, a prefix test and, for a change, the number after "t":.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ws_frames.h"

namespace {

using qb::bench::append_client_frame;
using qb::bench::read_frame_header;
using qb::bench::WsFrameHeader;

int64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleep_until_us(int64_t at) {
  timespec ts{static_cast<time_t>(at / 1000000), static_cast<long>((at % 1000000) * 1000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qb_room_load: %s\n", what.c_str());
  std::exit(1);
}

bool starts_with(const char* data, size_t size, const char* prefix) {
  size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(data, prefix, n) == 0;
}

// The integer after `name` in a frame's text, or -1.
int64_t number_after(const char* data, size_t size, const char* name) {
  size_t n = std::strlen(name);
  const char* at = static_cast<const char*>(memmem(data, size, name, n));
  if (!at) return -1;
  int64_t v = 0;
  for (const char* p = at + n; p < data + size && *p >= '0' && *p <= '9'; ++p)
    v = v * 10 + (*p - '0');
  return v;
}

// When each phase runs, in now_us() time; set once every socket is open.
struct Plan {
  int64_t fixed_start, fixed_end, closed_start, closed_end;
  int64_t period;  // between two fixed-rate writes of one writer
  size_t writers;  // across all threads, to spread the fixed-rate writes
};

struct Socket {
  int fd = -1;
  std::string host, target;
  int port = 0;
  enum class State { kConnecting, kHandshake, kOpen, kClosed } state = State::kConnecting;
  std::string in;   // bytes of a frame (or the handshake answer) not complete yet
  std::string out;  // bytes the kernel didn't take yet
  bool writer = false;
  size_t members = 0;       // writer: sockets in its room, each receives its change
  size_t writer_index = 0;  // writer: its place among all writers
  int64_t rid = 0;
  int64_t awaited = 0;  // closed loop: the rid whose answer sends the next write
};

struct Figures {
  std::vector<uint32_t> latencies_us;
  uint64_t expected = 0;    // deliveries the fixed-rate writes should make
  uint64_t deliveries = 0;  // change events received during the closed loop
  uint64_t writes = 0;      // writes sent during the closed loop
  uint64_t refused = 0;     // answers with ok false
  uint64_t dropped = 0;     // sockets the service closed
};

// One thread's share of the rooms, driven by one epoll loop.
class Worker {
 public:
  Worker(std::vector<Socket> sockets, std::string pad)
      : sockets_(std::move(sockets)), pad_(std::move(pad)) {}

  // Opens every socket, `in_flight` handshakes at a time. Fails the program on a refusal.
  void open_all(size_t in_flight) {
    ep_ = epoll_create1(0);
    watching_out_.assign(sockets_.size(), true);
    size_t next = 0, open = 0, pending = 0;
    int64_t deadline = now_us() + 120 * 1000000LL;
    while (open < sockets_.size()) {
      while (pending < in_flight && next < sockets_.size()) {
        connect(next++);
        ++pending;
      }
      epoll_event events[256];
      int n = epoll_wait(ep_, events, 256, 1000);
      if (now_us() > deadline) fail("sockets still not open after 120 s");
      for (int i = 0; i < n; ++i) {
        Socket& s = sockets_[events[i].data.u64];
        if (s.state == Socket::State::kConnecting) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err) fail(std::string("connect: ") + std::strerror(err));
          s.state = Socket::State::kHandshake;
          s.out =
              "GET " + s.target + " HTTP/1.1\r\nHost: " + s.host + ":" + std::to_string(s.port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
          flush(s);
        } else if (s.state == Socket::State::kHandshake) {
          if (events[i].events & EPOLLOUT) flush(s);
          if (!(events[i].events & EPOLLIN)) continue;
          char buf[4096];
          ssize_t got = read(s.fd, buf, sizeof buf);
          if (got <= 0) fail("a socket closed during its handshake");
          s.in.append(buf, got);
          size_t end = s.in.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          if (s.in.compare(0, 12, "HTTP/1.1 101") != 0) fail("handshake refused: " + s.in);
          s.in.erase(0, end + 4);  // frames already sent (a hello) are read with the rest
          s.state = Socket::State::kOpen;
          ++open;
          --pending;
        }
      }
    }
  }

  void run(const Plan& plan) {
    plan_ = plan;
    // The fixed-rate writes of this thread's writers, in the order they fall due; every
    // writer has the same period, so the order repeats.
    std::vector<std::pair<int64_t, size_t>> due;
    for (size_t i = 0; i < sockets_.size(); ++i) {
      if (!sockets_[i].writer) continue;
      int64_t offset = plan.period * int64_t(sockets_[i].writer_index) / int64_t(plan.writers);
      due.emplace_back(plan.fixed_start + offset, i);
    }
    std::sort(due.begin(), due.end());
    size_t next_due = 0;
    bool closed_started = false;
    epoll_event events[512];
    for (;;) {
      int64_t now = now_us();
      // Past the end a little, so that the thread still runs when its CPU time is read.
      if (now >= plan.closed_end + 200000) break;
      while (!due.empty() && due[next_due].first <= now && due[next_due].first < plan.fixed_end) {
        Socket& w = sockets_[due[next_due].second];
        if (w.state == Socket::State::kOpen) {
          send_write(w);
          figures_.expected += w.members;
        }
        due[next_due].first += plan.period;
        next_due = (next_due + 1) % due.size();
      }
      if (!closed_started && now >= plan.closed_start) {
        closed_started = true;
        for (auto& s : sockets_) {
          if (s.writer && s.state == Socket::State::kOpen) {
            send_write(s);
            s.awaited = s.rid;
            ++figures_.writes;
          }
        }
      }
      int64_t wake = closed_started ? plan.closed_end + 200000 : plan.closed_start;
      if (!due.empty() && due[next_due].first < plan.fixed_end)
        wake = std::min(wake, due[next_due].first);
      int timeout = static_cast<int>(std::max<int64_t>(0, (wake - now + 999) / 1000));
      int n = epoll_wait(ep_, events, 512, timeout);
      for (int i = 0; i < n; ++i) {
        Socket& s = sockets_[events[i].data.u64];
        if (events[i].events & EPOLLOUT) flush(s);
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(s);
      }
    }
  }

  Figures& figures() { return figures_; }

 private:
  void connect(size_t index) {
    Socket& s = sockets_[index];
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.port));
    if (inet_pton(AF_INET, s.host.c_str(), &addr.sin_addr) != 1)
      fail("not an IPv4 address: " + s.host);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 &&
        errno != EINPROGRESS) {
      fail(std::string("connect: ") + std::strerror(errno));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u64 = index;
    epoll_ctl(ep_, EPOLL_CTL_ADD, s.fd, &ev);
  }

  // Writes what waits in s.out; asks for EPOLLOUT only while something is left.
  void flush(Socket& s) {
    while (!s.out.empty()) {
      ssize_t put = write(s.fd, s.out.data(), s.out.size());
      if (put < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        return lose(s);
      }
      s.out.erase(0, put);
    }
    size_t index = &s - sockets_.data();
    bool want = !s.out.empty();
    if (want != watching_out_[index]) {
      epoll_event ev{};
      ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
      ev.data.u64 = index;
      epoll_ctl(ep_, EPOLL_CTL_MOD, s.fd, &ev);
      watching_out_[index] = want;
    }
  }

  void send_frame(Socket& s, uint8_t opcode, const char* payload, size_t size) {
    append_client_frame(s.out, opcode, payload, size);
    flush(s);
  }

  void send_write(Socket& s) {
    char text[512];
    int n = std::snprintf(
        text, sizeof text,
        "{\"op\":\"set\",\"key\":\"k\",\"value\":{\"t\":%lld,\"pad\":\"%s\"},\"rid\":%lld}",
        static_cast<long long>(now_us()), pad_.c_str(), static_cast<long long>(++s.rid));
    send_frame(s, qb::bench::kWsText, text, static_cast<size_t>(n));
  }

  void lose(Socket& s) {
    if (s.state == Socket::State::kClosed) return;
    s.state = Socket::State::kClosed;
    ++figures_.dropped;
    epoll_ctl(ep_, EPOLL_CTL_DEL, s.fd, nullptr);
    close(s.fd);
  }

  void receive(Socket& s) {
    if (s.state != Socket::State::kOpen) return;
    static thread_local char buf[64 * 1024];
    ssize_t got = read(s.fd, buf, sizeof buf);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      return lose(s);
    }
    int64_t at = now_us();  // when these frames reached us
    const unsigned char* data;
    size_t size;
    if (s.in.empty()) {
      data = reinterpret_cast<const unsigned char*>(buf);
      size = static_cast<size_t>(got);
    } else {
      s.in.append(buf, got);
      data = reinterpret_cast<const unsigned char*>(s.in.data());
      size = s.in.size();
    }
    size_t used = 0;
    WsFrameHeader h;
    while (read_frame_header(data + used, size - used, h) && size - used >= h.header + h.size) {
      on_frame(s, h.opcode, reinterpret_cast<const char*>(data + used + h.header), h.size, at);
      used += h.header + h.size;
      if (s.state == Socket::State::kClosed) return;
    }
    if (data == reinterpret_cast<const unsigned char*>(buf)) {
      s.in.assign(buf + used, size - used);
    } else {
      s.in.erase(0, used);
    }
  }

  void on_frame(Socket& s, uint8_t opcode, const char* p, size_t size, int64_t at) {
    if (opcode == qb::bench::kWsPing) return send_frame(s, qb::bench::kWsPong, p, size);
    if (opcode == qb::bench::kWsClose) return lose(s);
    if (opcode != qb::bench::kWsText) return;
    if (starts_with(p, size, "{\"ev\":\"change\"")) {
      int64_t sent = number_after(p, size, "\"t\":");
      if (sent < plan_.closed_start) {
        if (at < plan_.closed_start)
          figures_.latencies_us.push_back(static_cast<uint32_t>(at - sent));
      } else if (at <= plan_.closed_end) {
        ++figures_.deliveries;
      }
      return;
    }
    if (starts_with(p, size, "{\"ev\"") || !s.writer) return;  // hello, presence, notify
    // An answer to one of this writer's requests.
    if (memmem(p, size, "\"ok\":false", 10)) ++figures_.refused;
    if (s.awaited && number_after(p, size, "\"rid\":") == s.awaited && at < plan_.closed_end) {
      send_write(s);
      s.awaited = s.rid;
      ++figures_.writes;
    }
  }

  std::vector<Socket> sockets_;
  std::vector<bool> watching_out_;
  std::string pad_;
  int ep_ = -1;
  Plan plan_{};
  Figures figures_;
};

// A process's time so far, summed over its threads (/proc/PID/task/*/schedstat): on a CPU,
// and runnable but waiting for one. The wait shows a machine too busy to give the process
// the CPU it could use, which no change to the process itself would mend.
struct SchedTime {
  double run = NAN, wait = NAN;
};

SchedTime sched_time(int pid) {
  SchedTime t;
  if (pid <= 0) return t;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (!tasks) return t;
  unsigned long long run = 0, wait = 0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long r = 0, w = 0;
    if (in >> r >> w) {
      run += r;
      wait += w;
    }
  }
  closedir(tasks);
  t.run = run / 1e9;
  t.wait = wait / 1e9;
  return t;
}

double quantile_ms(std::vector<uint32_t>& v, double q) {
  if (v.empty()) return NAN;
  size_t at = std::min(v.size() - 1, static_cast<size_t>(q * v.size()));
  std::nth_element(v.begin(), v.begin() + at, v.end());
  return v[at] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  double rate = 2, seconds = 8;
  int threads = 1, server_pid = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--addresses") file = value;
    else if (name == "--rate") rate = std::atof(value.c_str());
    else if (name == "--seconds") seconds = std::atof(value.c_str());
    else if (name == "--threads") threads = std::max(1, std::atoi(value.c_str()));
    else if (name == "--server-pid") server_pid = std::atoi(value.c_str());
    else fail("unknown option " + name);
  }
  if (file.empty() || rate <= 0 || seconds <= 0) {
    fail(
        "usage: qb_room_load --addresses FILE [--rate 2] [--seconds 8] [--threads 1] [--server-pid "
        "PID]");
  }

  // Rooms in the order the file names them, each room wholly on one thread.
  std::ifstream in(file);
  if (!in) fail("can't read " + file);
  std::map<std::string, size_t> room_of;
  std::vector<std::vector<Socket>> rooms;
  std::string room, address;
  while (in >> room >> address) {
    Socket s;
    const std::string scheme = "ws://";
    size_t host_end = address.find(':', scheme.size());
    size_t path = address.find('/', scheme.size());
    if (address.compare(0, scheme.size(), scheme) != 0 || host_end == std::string::npos ||
        path == std::string::npos || host_end > path) {
      fail("not a ws://HOST:PORT/… address: " + address);
    }
    s.host = address.substr(scheme.size(), host_end - scheme.size());
    s.port = std::atoi(address.c_str() + host_end + 1);
    s.target = address.substr(path);
    auto [it, made] = room_of.emplace(room, rooms.size());
    if (made) rooms.emplace_back();
    rooms[it->second].push_back(std::move(s));
  }
  std::vector<std::vector<Socket>> shares(threads);
  size_t writers = 0, total = 0;
  for (size_t r = 0; r < rooms.size(); ++r) {
    rooms[r][0].writer = true;
    rooms[r][0].members = rooms[r].size();
    rooms[r][0].writer_index = writers++;
    total += rooms[r].size();
    for (auto& s : rooms[r]) shares[r % threads].push_back(std::move(s));
  }
  std::string pad(100, 'x');

  std::vector<Worker> workers;
  for (auto& share : shares) workers.emplace_back(std::move(share), pad);
  std::promise<Plan> planned;
  std::shared_future<Plan> plan = planned.get_future().share();
  std::vector<std::promise<void>> opened(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      workers[t].open_all(64);
      opened[t].set_value();
      workers[t].run(plan.get());
    });
  }
  for (auto& o : opened) o.get_future().get();
  std::printf("open %zu\n", total);
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) fail("stdin ended before the go");

  Plan p;
  p.fixed_start = now_us() + 200000;
  p.fixed_end = p.fixed_start + int64_t(seconds * 1e6);
  p.closed_start = p.fixed_end + 1500000;  // the last fixed-rate changes arrive meanwhile
  p.closed_end = p.closed_start + int64_t(seconds * 1e6);
  p.period = int64_t(1e6 / rate);
  p.writers = writers;
  planned.set_value(p);
  SchedTime own[4], srv[4];
  const int64_t marks[4] = {p.fixed_start, p.fixed_end, p.closed_start, p.closed_end};
  for (int i = 0; i < 4; ++i) {
    sleep_until_us(marks[i]);
    own[i] = sched_time(getpid());
    srv[i] = sched_time(server_pid);
  }
  for (auto& t : running) t.join();

  Figures all;
  for (auto& w : workers) {
    Figures& f = w.figures();
    all.latencies_us.insert(all.latencies_us.end(), f.latencies_us.begin(), f.latencies_us.end());
    all.expected += f.expected;
    all.deliveries += f.deliveries;
    all.writes += f.writes;
    all.refused += f.refused;
    all.dropped += f.dropped;
  }
  size_t samples = all.latencies_us.size();
  double p50 = quantile_ms(all.latencies_us, 0.5), p99 = quantile_ms(all.latencies_us, 0.99);
  // Shares of one core over each phase's wall time (2.0 = two cores busy throughout).
  auto share = [seconds](double a, double b) { return std::isnan(a) ? -1.0 : (b - a) / seconds; };
  auto phases = [&](const SchedTime* t) {
    char out[160];
    std::snprintf(
        out, sizeof out,
        "{\"run\":{\"fixed\":%.3f,\"closed\":%.3f},\"wait\":{\"fixed\":%.3f,\"closed\":%.3f}}",
        share(t[0].run, t[1].run), share(t[2].run, t[3].run), share(t[0].wait, t[1].wait),
        share(t[2].wait, t[3].wait));
    return std::string(out);
  };
  std::printf(
      "{\"sockets\":%zu,\"rooms\":%zu,\"threads\":%d,\"p50_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"samples\":%zu,\"expected\":%llu,\"deliveries\":%llu,\"per_second\":%.1f,"
      "\"writes\":%llu,\"refused\":%llu,\"dropped\":%llu,\"load_cpu\":%s,\"server_cpu\":%s}\n",
      total, rooms.size(), threads, p50, p99, samples,
      static_cast<unsigned long long>(all.expected),
      static_cast<unsigned long long>(all.deliveries), all.deliveries / seconds,
      static_cast<unsigned long long>(all.writes), static_cast<unsigned long long>(all.refused),
      static_cast<unsigned long long>(all.dropped), phases(own).c_str(), phases(srv).c_str());
  return 0;
}
