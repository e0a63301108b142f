#include "net/websocket_session.h"

#include <unistd.h>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>

#include "net/socket_lanes.h"
#include "util/log.h"

namespace qb {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A read buffer that grew for one large frame is given back afterwards, so an idle socket
// holds only a few KB whatever it once received.
constexpr size_t kKeptReadBuffer = 8 * 1024;

// A socket bound to its lane's strand by type: every asynchronous operation on it (Beast's
// included) copies its executor, which through the type-erased executor of a plain socket
// costs an allocation or shared count each time.
using LaneSocket = boost::asio::basic_stream_socket<tcp, SocketLanes::Strand>;

// The same connection, moved from the HTTP session's own strand onto `lane`.
LaneSocket onto_lane(tcp::socket&& socket, SocketLanes::Lane& lane) {
  LaneSocket moved(lane.strand());
  beast::error_code ec;
  tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return moved;  // gone already: the handshake on the closed socket fails at once
  auto handle = socket.release(ec);
  if (ec) return moved;
  moved.assign(local.protocol(), handle, ec);
  if (ec) ::close(handle);
  return moved;
}

// The network side always runs on an io_context (see listener.cpp).
SocketLanes& lanes_of(tcp::socket& socket) {
  return SocketLanes::of(static_cast<boost::asio::io_context&>(
      boost::asio::query(socket.get_executor(), boost::asio::execution::context)));
}

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>,
                         public SocketLanes::Writer {
 public:
  WebSocketSession(tcp::socket&& socket, std::shared_ptr<WebSocketPeer> peer,
                   const WebSocketLimits& limits, Metrics& metrics, StorageWorkers& workers,
                   std::string remote_address, std::function<void()> on_end)
      : lane_(lanes_of(socket).next()),
        ws_(onto_lane(std::move(socket), lane_)),
        peer_(std::move(peer)),
        limits_(limits),
        metrics_(metrics),
        workers_(workers),
        peer_strand_(workers.make_strand()),
        remote_address_(std::move(remote_address)),
        on_end_(std::move(on_end)) {
    metrics_.connection_opened();
  }
  ~WebSocketSession() {
    metrics_.connection_closed();
    if (on_end_) on_end_();
  }

  void start(http::request<http::string_body>&& request) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // A peer that vanished without a close (a phone that lost its network) is noticed by a
    // ping left unanswered, so its room stops counting it as present.
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quillbin"); }));
    ws_.read_message_max(limits_.max_frame_bytes);
    ws_.auto_fragment(false);
    // Frames are small and often follow each other (a change, then the writer's reply): with
    // Nagle's algorithm the second waits for the peer's delayed acknowledgement of the first.
    beast::error_code ignored;
    ws_.next_layer().set_option(tcp::no_delay(true), ignored);
    auto held = std::make_shared<http::request<http::string_body>>(std::move(request));
    ws_.async_accept(*held, [self = shared_from_this(), held](beast::error_code ec) {
      if (ec) return self->finish();
      auto handle = std::make_shared<Handle>(self, self->remote_address_);
      self->to_peer([handle](WebSocketPeer& peer) { peer.on_open(handle); });
    });
  }

  bool send(Frame frame) {
    std::lock_guard lock(mutex_);
    if (closing_ || finished_) return false;
    // One frame always fits an empty queue, however large (a big room's hello).
    if (queue_.size() >= limits_.max_queued_frames ||
        (!queue_.empty() && queued_bytes_ + frame->size() > limits_.max_queued_bytes)) {
      // Too far behind: drop what waits and end the socket, so one slow client never
      // slows the others or grows memory. It comes back and starts over fresh.
      closing_ = true;
      close_code_ = ws_close::kTryAgain;
      abort_ = true;
      if (writing_) {
        // A write to it is stuck already, so a close frame would wait behind it forever.
        boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->hard_close(); });
      } else {
        post_flush();
      }
      return false;
    }
    queued_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    post_flush();
    return true;
  }

  void close(uint16_t code, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (closing_ || finished_) return;
    closing_ = true;
    close_code_ = code;
    close_reason_ = reason.substr(0, 120);  // a close frame's reason is at most 123 bytes
    post_flush();
  }

  // What the service holds to send on this socket. It refers to the session without owning
  // it: the session owns its peer, and a peer that keeps its handle (the room hub keeps each
  // member's) would otherwise keep itself alive through the session. So the session lives
  // while the network or a worker has work for it, also when the service stops with sockets
  // open and the io_context drops what was pending; after that the handle does nothing.
  class Handle : public WebSocketConnection {
   public:
    Handle(const std::shared_ptr<WebSocketSession>& session, std::string remote_address)
        : session_(session), remote_address_(std::move(remote_address)) {}
    bool send(Frame frame) override {
      auto session = session_.lock();
      return session && session->send(std::move(frame));
    }
    void close(uint16_t code, const std::string& reason) override {
      if (auto session = session_.lock()) session->close(code, reason);
    }
    const std::string& remote_address() const override { return remote_address_; }

   private:
    std::weak_ptr<WebSocketSession> session_;
    std::string remote_address_;
  };

 private:
  // Called with mutex_ held: makes sure the lane will look at the queue.
  void post_flush() {
    if (flush_posted_ || writing_) return;
    flush_posted_ = true;
    lane_.list(shared_from_this());
  }

  void start_writing() override { flush(); }

  // On the lane: writes the next frame, or the close once nothing is left to write.
  void flush() {
    std::unique_lock lock(mutex_);
    flush_posted_ = false;
    if (writing_ || finished_ || close_sent_) return;
    if (abort_) {
      queue_.clear();
      queued_bytes_ = 0;
    }
    if (!queue_.empty()) {
      writing_ = true;
      Frame next = queue_.front();
      lock.unlock();
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(*next),
                      [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
      return;
    }
    if (closing_) {
      close_sent_ = true;
      lock.unlock();
      websocket::close_reason why(static_cast<websocket::close_code>(close_code_), close_reason_);
      ws_.async_close(why, [self = shared_from_this()](beast::error_code) {
        // The read loop ends with the peer's answer (or the timeout) and calls finish.
      });
    }
  }

  void on_written(beast::error_code ec) {
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
      if (!queue_.empty()) {
        queued_bytes_ -= queue_.front()->size();
        queue_.pop_front();
      }
    }
    if (ec) return hard_close();
    flush();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      // A frame over the limit: Beast has already sent the close (1009) and ends the socket.
      return finish();
    }
    if (!ws_.got_text()) {
      buffer_.clear();
      close(ws_close::kUnsupportedData, "Only text frames are understood here.");
      return read();  // until the close handshake ends the socket
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    bool accepting;
    {
      std::lock_guard lock(mutex_);
      accepting = !closing_;
    }
    // Once a close is under way, what still arrives is read and dropped.
    if (!accepting) return read();
    to_peer(
        [text = std::move(text)](WebSocketPeer& peer) mutable { peer.on_frame(std::move(text)); });
  }

  // Calls the peer on its strand, where it may wait on storage without holding a network
  // thread; then, back on the socket's own executor, reads the next frame.
  template <class Call>
  void to_peer(Call call) {
    std::shared_ptr<WebSocketPeer> peer;
    {
      std::lock_guard lock(mutex_);
      peer = peer_;
    }
    if (!peer) return;  // finished
    workers_.post(peer_strand_, [self = shared_from_this(), home = ws_.get_executor(),
                                 peer = std::move(peer), call = std::move(call)]() mutable {
      self->guarded([&] { call(*peer); });
      boost::asio::post(home, [self] { self->read(); });
    });
  }

  // A peer must handle its own failures; one that lets something escape loses its socket,
  // not the worker thread.
  template <class Call>
  void guarded(Call&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      log_line(std::string("websocket peer failed: ") + e.what());
      close(ws_close::kTryAgain, "Something went wrong inside Quillbin. Try again.");
    } catch (...) {
      log_line("websocket peer failed");
      close(ws_close::kTryAgain, "Something went wrong inside Quillbin. Try again.");
    }
  }

  // A connection that can't write any more is of no use: end it without a close frame.
  void hard_close() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(LaneSocket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  // Ends the session once: the peer hears of it (after every frame it was given) and is let go.
  void finish() {
    std::shared_ptr<WebSocketPeer> peer;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      peer = std::move(peer_);
    }
    if (peer) {
      // Even while the service stops: a peer holding this socket lets go of it here.
      workers_.post_always(peer_strand_, [peer = std::move(peer)] {
        try {
          peer->on_close();
        } catch (...) {
          log_line("websocket peer failed as its socket closed");
        }
      });
    }
  }

  SocketLanes::Lane& lane_;  // where the socket's work runs
  // Straight on the socket: the websocket's own timeouts (handshake, idle, pings) are all this
  // needs, and a timed stream beneath would add its layer of work to every frame.
  websocket::stream<LaneSocket> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WebSocketPeer> peer_;
  const WebSocketLimits& limits_;
  Metrics& metrics_;
  StorageWorkers& workers_;
  StorageWorkers::Strand peer_strand_;  // the peer's calls, in the socket's order
  std::string remote_address_;
  std::function<void()> on_end_;

  std::mutex mutex_;         // guards everything below: send and close come from any thread
  std::deque<Frame> queue_;  // the front is being written while writing_ is set
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool flush_posted_ = false;
  bool closing_ = false;
  bool abort_ = false;  // drop the queue, then close
  bool close_sent_ = false;
  bool finished_ = false;
  uint16_t close_code_ = ws_close::kNormal;
  std::string close_reason_;
};

}  // namespace

void start_websocket_session(tcp::socket&& socket, http::request<http::string_body>&& request,
                             std::shared_ptr<WebSocketPeer> peer, const WebSocketLimits& limits,
                             Metrics& metrics, StorageWorkers& workers, std::string remote_address,
                             std::function<void()> on_end) {
  std::make_shared<WebSocketSession>(std::move(socket), std::move(peer), limits, metrics, workers,
                                     std::move(remote_address), std::move(on_end))
      ->start(std::move(request));
}

}  // namespace qb
