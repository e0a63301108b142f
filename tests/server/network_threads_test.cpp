// The network threads only move bytes: while the service waits on storage for one request or
// one socket's frame, every other connection is still read, answered and written, and each
// connection's own answers keep their order.
#include <utility>  // before Asio under C++20

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <memory>
#include <string>

#include "gate.h"
#include "loopback_server.h"
#include "net/responses.h"

namespace qb {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::Gate;
using testing::GateOpener;
using testing::raw_exchange;

// Echoes each frame; a frame "slow" first waits at the gate, as if on storage that hangs.
class SlowPeer : public WebSocketPeer {
 public:
  explicit SlowPeer(Gate& gate) : gate_(gate) {}
  void on_open(std::shared_ptr<WebSocketConnection> c) override { c_ = c; }
  void on_frame(std::string text) override {
    if (text == "slow") gate_.pass();
    c_->send(make_frame("echo " + text));
  }
  void on_close() override {}

 private:
  Gate& gate_;
  std::shared_ptr<WebSocketConnection> c_;
};

// Answers each request with its path; "/slow" first waits at the gate.
class SlowStorageService : public RequestHandler {
 public:
  HeadDecision decide_head(const HttpRequest& head) override { return {1024, head.path, {}}; }
  HttpResponse handle(const HttpRequest& request) override {
    if (request.path == "/slow") gate.pass();
    return text_response(200, "text/plain", "answer to " + request.path);
  }
  WebSocketUpgrade upgrade(const HttpRequest&) override {
    return WebSocketUpgrade::accept(std::make_shared<SlowPeer>(gate));
  }
  Gate gate;
};

// Fails the test when `pending` hasn't finished within 10 s; else its result.
template <class T>
T within_deadline(std::future<T>& pending, const char* what) {
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << what << " got no answer while another request was held in storage";
    return T{};
  }
  return pending.get();
}

struct SocketClient {
  asio::io_context ioc;
  websocket::stream<asio::ip::tcp::socket> ws{ioc};

  explicit SocketClient(unsigned short port) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1", "/ws");
  }
  void write(const std::string& text) { ws.write(asio::buffer(text)); }
  std::string read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
};

TEST(NetworkThreads, OtherConnectionsAreAnsweredWhileARequestWaitsOnStorage) {
  SlowStorageService service;
  testing::LoopbackServer server(service, {});
  GateOpener opener(service.gate);
  // Two requests on one keep-alive connection, sent at once: the first waits in storage.
  auto held = std::async(std::launch::async, [&] {
    return raw_exchange(server.port(),
                        "GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"
                        "GET /after HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  service.gate.wait_held(1, "the first request to reach storage");

  auto other = std::async(std::launch::async, [&] {
    return raw_exchange(server.port(),
                        "GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  EXPECT_NE(within_deadline(other, "another connection's request").find("answer to /healthz"),
            std::string::npos);
  auto echo = std::async(std::launch::async, [&] {
    SocketClient socket(server.port());
    socket.write("hi");
    return socket.read();
  });
  EXPECT_EQ(within_deadline(echo, "a WebSocket frame"), "echo hi");

  service.gate.open();
  std::string answers = held.get();
  size_t first = answers.find("answer to /slow"), second = answers.find("answer to /after");
  ASSERT_NE(first, std::string::npos) << answers;
  ASSERT_NE(second, std::string::npos) << answers;
  EXPECT_LT(first, second) << "keep-alive answers out of order";
}

TEST(NetworkThreads, OtherSocketsAreServedWhileAFrameWaitsOnStorageAndEachKeepsItsOrder) {
  SlowStorageService service;
  testing::LoopbackServer server(service, {});
  GateOpener opener(service.gate);
  SocketClient waiting(server.port());
  for (const char* frame : {"slow", "a", "b"}) waiting.write(frame);
  service.gate.wait_held(1, "the socket's first frame to reach storage");

  auto echo = std::async(std::launch::async, [&] {
    SocketClient other(server.port());
    other.write("x");
    return other.read();
  });
  EXPECT_EQ(within_deadline(echo, "another socket's frame"), "echo x");

  service.gate.open();
  for (const char* expected : {"echo slow", "echo a", "echo b"})
    EXPECT_EQ(waiting.read(), expected);
}

}  // namespace
}  // namespace qb
