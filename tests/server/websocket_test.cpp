// The WebSocket seam of the connection layer, over real loopback sockets: an HTTP session
// hands an upgrade to the service's peer, frames go both ways, a broadcast from many threads
// reaches every socket whole and in order, refusals are HTTP answers, and every stated limit
// holds (frame size, text only, a bounded queue for a slow reader).
#include <utility>  // before Asio under C++20

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "loopback_server.h"
#include "net/responses.h"

namespace qb {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What the service side saw, readable from the test thread.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> frames;
  std::shared_ptr<WebSocketConnection> connection;           // the last one opened
  std::vector<std::shared_ptr<WebSocketConnection>> opened;  // every one, in order
  std::weak_ptr<WebSocketPeer> peer;                         // the last one made
  int opens = 0, closes = 0;

  template <class Pred>
  void wait(Pred pred, const char* what) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); }))
        << "timed out waiting for " << what;
  }
};

// Echoes each frame back, or answers "flood" with many frames at once. With `keep` it also
// holds its own handle, as the room hub holds each member's. It answers on its own socket,
// never on "the last one opened": the previous socket's close can land after the next opens.
class EchoPeer : public WebSocketPeer {
 public:
  EchoPeer(Seen& seen, bool keep) : seen_(seen), keep_(keep) {}
  void on_open(std::shared_ptr<WebSocketConnection> c) override {
    if (keep_) kept_ = c;
    mine_ = c;
    std::lock_guard lock(seen_.mutex);
    seen_.connection = c;
    seen_.opened.push_back(c);
    seen_.opens++;
    seen_.changed.notify_all();
  }
  void on_frame(std::string text) override {
    auto c = mine_.lock();
    {
      std::lock_guard lock(seen_.mutex);
      seen_.frames.push_back(text);
      seen_.changed.notify_all();
    }
    if (!c) return;
    if (text == "flood") {
      auto big = make_frame(std::string(60000, 'x'));
      for (int i = 0; i < 1000 && c->send(big); ++i) {
      }
    } else if (text.rfind("close:", 0) == 0) {
      c->close(static_cast<uint16_t>(std::stoi(text.substr(6))), "bye");
    } else {
      c->send(make_frame("echo " + text));
    }
  }
  void on_close() override {
    std::lock_guard lock(seen_.mutex);
    seen_.closes++;
    if (seen_.connection == mine_.lock()) seen_.connection.reset();
    seen_.changed.notify_all();
  }

 private:
  Seen& seen_;
  bool keep_;
  std::shared_ptr<WebSocketConnection> kept_;
  std::weak_ptr<WebSocketConnection> mine_;
};

class SocketHandler : public RequestHandler {
 public:
  explicit SocketHandler(Seen& seen) : seen_(seen) {}
  HeadDecision decide_head(const HttpRequest& head) override { return {1024, head.path}; }
  HttpResponse handle(const HttpRequest&) override { return json_response(200, {{"ok", true}}); }
  WebSocketUpgrade upgrade(const HttpRequest& request) override {
    if (request.path != "/ws" && request.path != "/keep") {
      return WebSocketUpgrade::refuse(error_response(403, "not_allowed", "Not here."));
    }
    auto peer = std::make_shared<EchoPeer>(seen_, request.path == "/keep");
    std::lock_guard lock(seen_.mutex);
    seen_.peer = peer;
    return WebSocketUpgrade::accept(peer);
  }

 private:
  Seen& seen_;
};

// The echoing service on a loopback port, for the length of a test.
class Server {
 public:
  explicit Server(WebSocketLimits limits) : handler_(seen), loop_(handler_, limits) {}
  ~Server() { loop_.stop(); }
  unsigned short port() const { return loop_.port(); }
  Seen seen;

 private:
  SocketHandler handler_;
  testing::LoopbackServer loop_;
};

struct Client {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;

  beast::error_code open(unsigned short port, const std::string& path = "/ws") {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::error_code ec;
    ws.handshake("127.0.0.1", path, ec);
    return ec;
  }
  std::string read() {
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // Reads one frame; nothing when none came within 10 s or the socket ended.
  std::optional<std::string> read_within() {
    buffer.clear();
    bool done = false;
    beast::error_code ec;
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc.restart();
    ioc.run_for(std::chrono::seconds(10));
    if (!done) {
      ws.next_layer().cancel();
      ioc.restart();
      ioc.run();
    }
    if (!done || ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until the socket ends; answers how it ended.
  beast::error_code read_to_end() {
    beast::error_code ec;
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
    }
    return ec;
  }
};

TEST(WebSocketSeam, HandsAnUpgradeToThePeerAndCarriesFramesBothWays) {
  Server server({});
  Client client;
  ASSERT_FALSE(client.open(server.port()));
  client.ws.write(asio::buffer(std::string("hi")));
  EXPECT_EQ(client.read(), "echo hi");
  client.ws.write(asio::buffer(std::string("again")));
  EXPECT_EQ(client.read(), "echo again");
  client.ws.close(websocket::close_code::normal);
  server.seen.wait([&] { return server.seen.closes == 1; }, "on_close");
  EXPECT_EQ(server.seen.opens, 1);
  EXPECT_EQ(server.seen.frames, (std::vector<std::string>{"hi", "again"}));
}

using testing::raw_exchange;

// Sockets share the network's lanes, and a lane is handed the writes of every socket listed
// on it at once; sends racing from several threads to sockets on different lanes must neither
// be lost (a socket listed while its lane is already running) nor reordered.
TEST(WebSocketSeam, ABroadcastFromManyThreadsReachesEverySocketWholeAndInOrder) {
  constexpr int kSockets = 7, kSenders = 3, kFrames = 300;
  WebSocketLimits limits;
  limits.max_queued_frames = kSenders * kFrames;  // nobody is cut off for being slow here
  Server server(limits);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kSockets; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_FALSE(clients.back()->open(server.port()));
  }
  server.seen.wait([&] { return server.seen.opens == kSockets; }, "every socket to open");
  std::vector<std::shared_ptr<WebSocketConnection>> all;
  {
    std::lock_guard lock(server.seen.mutex);
    all = server.seen.opened;
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        auto frame = make_frame(std::to_string(t) + ":" + std::to_string(i));
        for (auto& c : all) EXPECT_TRUE(c->send(frame));
      }
    });
  }
  for (auto& s : senders) s.join();
  for (int socket = 0; socket < kSockets; ++socket) {
    std::vector<int> next(kSenders, 0);  // each sender's frames arrive in the order sent
    for (int n = 0; n < kSenders * kFrames; ++n) {
      auto read = clients[socket]->read_within();
      ASSERT_TRUE(read) << "socket " << socket << " got only " << n << " frames";
      const std::string& frame = *read;
      int t = std::stoi(frame.substr(0, frame.find(':')));
      ASSERT_EQ(frame, std::to_string(t) + ":" + std::to_string(next[t]))
          << "socket " << socket << ", frame " << n;
      ++next[t];
    }
  }
}

TEST(WebSocketSeam, ARefusalIsAnHttpAnswerAndNoPeerIsMade) {
  Server server({});
  std::string answer = raw_exchange(
      server.port(),
      "GET /elsewhere HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
  EXPECT_NE(answer.find("not_allowed"), std::string::npos);
  EXPECT_EQ(server.seen.opens, 0);
}

TEST(WebSocketSeam, TheServiceChoosesTheCloseCode) {
  Server server({});
  for (int code : {1013, 4001}) {
    Client client;
    ASSERT_FALSE(client.open(server.port()));
    client.ws.write(asio::buffer("close:" + std::to_string(code)));
    EXPECT_EQ(client.read_to_end(), websocket::error::closed);
    EXPECT_EQ(client.ws.reason().code, code);
  }
}

TEST(WebSocketSeam, FramesBreakingTheLimitsEndTheSocketNotTheService) {
  WebSocketLimits limits;
  limits.max_frame_bytes = 4096;
  Server server(limits);
  struct Case {
    const char* name;
    bool binary;
    size_t size;
    int code;
  };
  for (const Case& c : {Case{"too big", false, 5000, 1009}, Case{"binary", true, 10, 1003}}) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_FALSE(client.open(server.port()));
    client.ws.binary(c.binary);
    client.ws.write(asio::buffer(std::string(c.size, 'a')));
    EXPECT_EQ(client.read_to_end(), websocket::error::closed);
    EXPECT_EQ(client.ws.reason().code, c.code);
  }
  // The service still serves.
  Client after;
  ASSERT_FALSE(after.open(server.port()));
  after.ws.write(asio::buffer(std::string("still here")));
  EXPECT_EQ(after.read(), "echo still here");
}

TEST(WebSocketSeam, AReaderThatFallsBehindIsDisconnectedAndTheQueueStaysBounded) {
  WebSocketLimits limits;
  limits.max_queued_frames = 8;
  Server server(limits);
  Client slow;
  ASSERT_FALSE(slow.open(server.port()));
  slow.ws.write(asio::buffer(std::string("flood")));
  // The service asked for 1000 frames at once; a send that found 8 waiting overflowed the
  // queue, which was dropped, so the client sees the frames already on their way, then the
  // end. How many got on their way first depends on how far the socket's writer drained the
  // queue meanwhile (on a busy machine the sending thread can pause between sends), so the
  // fault would be all 1000 arriving.
  size_t frames = 0;
  beast::error_code ended;
  while (!ended) {
    slow.buffer.clear();
    slow.ws.read(slow.buffer, ended);
    if (!ended) ++frames;
  }
  EXPECT_LT(frames, 1000u) << "a queue without a bound would have taken every frame";
  if (ended == websocket::error::closed) {
    EXPECT_EQ(slow.ws.reason().code, ws_close::kTryAgain);
  }
  server.seen.wait([&] { return server.seen.closes == 1; }, "the slow socket to be closed");
}

// Stopping drops the sessions still open in the io_context. A peer that keeps its handle goes
// with its session rather than holding it in a cycle; the handle, still held by the service
// (a room write finishing after the stop answers on it), does nothing.
TEST(WebSocketSeam, StoppingWithASocketOpenLetsGoOfAPeerThatKeepsItsHandle) {
  Client client;  // still connected when the service stops
  std::weak_ptr<WebSocketPeer> peer;
  std::shared_ptr<WebSocketConnection> handle;
  {
    Server server({});
    ASSERT_FALSE(client.open(server.port(), "/keep"));
    client.ws.write(asio::buffer(std::string("hi")));
    EXPECT_EQ(client.read(), "echo hi");
    std::lock_guard lock(server.seen.mutex);
    peer = server.seen.peer;
    handle = server.seen.connection;
  }
  EXPECT_TRUE(peer.expired()) << "the peer and its session keep each other after the stop";
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->send(make_frame("after the stop")));
  handle->close(ws_close::kGoingAway, "gone");
}

TEST(WebSocketSeam, APlainGetOfTheSameServerStillWorks) {
  Server server({});
  std::string answer =
      raw_exchange(server.port(), "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

}  // namespace
}  // namespace qb
