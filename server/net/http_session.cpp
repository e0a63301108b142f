#include "net/http_session.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/client_address.h"
#include "net/cors.h"
#include "net/responses.h"
#include "net/websocket_session.h"
#include "util/bounded_json.h"
#include "util/log.h"

namespace qb {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, SessionShared& shared)
      : stream_(std::move(socket)), shared_(shared) {
    shared_.metrics.connection_opened();
  }
  ~HttpSession() {
    release_share();
    shared_.buffered.release(held_bytes_);
    shared_.metrics.connection_closed();
  }

  void start() {
    boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->run(); });
  }

 private:
  void run() {
    // Over the cap the connection gets one answer and is closed, so a flood of idle
    // connections can't take every file descriptor.
    // A connection from the trusted proxy is counted for its client once the head names it.
    peer_ = peer_address();
    if (static_cast<size_t>(shared_.metrics.open_connections()) > shared_.max_connections ||
        (peer_ != shared_.trusted_proxy && !take_share(peer_))) {
      return refuse_busy();
    }
    read_header();
  }

  void refuse_busy() {
    shared_.metrics.connection_refused();
    HttpRequest none;
    send(busy_response(), none, false, "GET", "-");
  }

  // Holds one of the address's connections; false when it has its share already.
  bool take_share(const std::string& address) {
    if (address == share_) return true;
    release_share();
    if (!shared_.shares.acquire(address)) return false;
    share_ = address;
    return true;
  }

  void release_share() {
    if (!share_.empty()) shared_.shares.release(share_);
    share_.clear();
  }

  // Counts bytes this connection keeps in memory against the budget of all connections.
  // Small bodies always have room, so health checks and ordinary calls go on when it is full.
  bool hold(size_t bytes) {
    if (bytes <= kAlwaysRoomBytes) return true;
    if (!shared_.buffered.reserve(bytes)) return false;
    held_bytes_ += bytes;
    return true;
  }

  void let_go() {
    shared_.buffered.release(held_bytes_);
    held_bytes_ = 0;
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.max_header_bytes));
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // One deadline for the whole request, header and body, so a slow sender can't hold a
    // connection open forever.
    stream_.expires_after(shared_.request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    started_ = Clock::now();
    auto& head = parser_->get();
    HttpRequest request = head_of(head);
    client_ = client_address(peer_, request.header("x-forwarded-for"), shared_.trusted_proxy);
    request.remote_address = client_;
    if (peer_ == shared_.trusted_proxy && !take_share(client_)) return refuse_busy();
    HeadDecision decision = shared_.handler.decide_head(request);
    logged_path_ = decision.logged_path;
    if (decision.refusal) {
      unread_body_ = true;
      return send(std::move(*decision.refusal), request, false, request.method, logged_path_);
    }
    size_t limit = decision.body_limit;
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse_too_large(limit);
    // The body's room is taken before it is read; without room the request waits for none.
    if (!hold(length ? static_cast<size_t>(*length) : parser_->chunked() ? limit : 0)) {
      unread_body_ = true;
      return refuse_busy();
    }
    parser_->body_limit(limit);
    body_limit_ = limit;
    json_nodes_ = decision.json_nodes;
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *cont,
                        [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
                          if (wec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_read_error(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted) {
      return close();
    }
    HttpRequest none;
    if (ec == http::error::header_limit) {
      return send(error_response(431, "headers_too_large", "The request's headers are too large."),
                  none, false, "?", "-");
    }
    if (ec == http::error::body_limit) return refuse_too_large(body_limit_);
    send(error_response(400, "bad_request", "The request isn't valid HTTP."), none, false, "?",
         "-");
  }

  void refuse_too_large(size_t limit) {
    auto& head = parser_->get();
    HttpRequest request = head_of(head);
    auto response = error_response(
        413, "too_large",
        "The request body is too large (at most " + std::to_string(limit) + " bytes here).");
    // The rest of the body is never parsed, so the connection can't be reused.
    unread_body_ = true;
    send(std::move(response), request, false, request.method, logged_path_);
  }

  static HttpRequest head_of(const http::request<http::string_body>& head) {
    HttpRequest request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    split_target(request);
    for (const auto& field : head) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    return request;
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    auto message = parser_->release();
    HttpRequest request = head_of(message);
    request.body = std::move(message.body());
    request.remote_address = client_;
    request.max_json_nodes = json_nodes_ ? json_nodes_ : max_json_nodes();
    if (beast::websocket::is_upgrade(message))
      return upgrade(std::move(message), std::move(request));
    bool keep_alive = message.keep_alive();
    on_worker([self = shared_from_this(), request = std::move(request), keep_alive]() mutable {
      auto refused = self->hold_parsed_body(request);
      HttpResponse response = refused ? std::move(*refused) : self->answer_of(request);
      request.body.clear();
      request.body.shrink_to_fit();
      return [self, request = std::move(request), response = std::move(response),
              keep_alive]() mutable { self->reply(std::move(response), request, keep_alive); };
    });
  }

  // Runs `work` on a storage worker, then the step it answers back on this connection's own
  // executor, so the service may wait on storage without holding a network thread.
  template <class Work>
  void on_worker(Work work) {
    shared_.workers.post([home = stream_.get_executor(), work = std::move(work)]() mutable {
      boost::asio::post(home, work());
    });
  }

  // A JSON body takes several times its bytes once parsed, so the room of the parsed document
  // is taken before the handler builds it; a body that would build more than its route allows
  // is refused without being built. Measured on a worker: it reads the whole body.
  std::optional<HttpResponse> hold_parsed_body(HttpRequest& request) {
    if (request.body.empty()) return std::nullopt;
    JsonShape shape = measure_json(request.body, request.max_json_nodes);
    if (shape.fault == JsonFault::kTooManyNodes) {
      return too_many_json_nodes_response(request.max_json_nodes);
    }
    // Anything else wrong with it is refused by the handler, before anything is built.
    if (shape.fault != JsonFault::kNone) return std::nullopt;
    request.json_measured = true;
    if (hold(parsed_json_bytes(shape))) return std::nullopt;
    return busy_response();
  }

  static HttpResponse busy_response() {
    auto busy = error_response(503, "busy", "The service is busy. Try again in a moment.");
    busy.set_header("Retry-After", "5");
    return busy;
  }

  // The service's answer; a handler must answer rather than throw, but a worker thread can't
  // let anything escape.
  HttpResponse answer_of(const HttpRequest& request) {
    try {
      return shared_.handler.handle(request);
    } catch (...) {
      log_line("request failed without an answer: " + request.method + " " + logged_path_);
      return error_response(500, "internal", "Something went wrong inside Quillbin.");
    }
  }

  void reply(HttpResponse response, const HttpRequest& request, bool keep_alive) {
    let_go();
    // An answer waits in memory until the client reads it; without room it is "busy" instead.
    if (!hold(response.body.size())) response = busy_response();
    send(std::move(response), request, keep_alive, request.method, logged_path_);
  }

  // The service decides; an accepted socket leaves this session for a WebSocket session,
  // a refused one gets its answer and the connection ends.
  void upgrade(http::request<http::string_body>&& message, HttpRequest request) {
    let_go();
    on_worker([self = shared_from_this(), message = std::move(message),
               request = std::move(request)]() mutable {
      WebSocketUpgrade answer;
      try {
        answer = self->shared_.handler.upgrade(request);
      } catch (...) {
        log_line("handshake failed without an answer: " + self->logged_path_);
        answer = WebSocketUpgrade::refuse(
            error_response(500, "internal", "Something went wrong inside Quillbin."));
      }
      return [self, message = std::move(message), request = std::move(request),
              answer = std::move(answer)]() mutable {
        self->hand_over(std::move(message), request, std::move(answer));
      };
    });
  }

  void hand_over(http::request<http::string_body>&& message, const HttpRequest& request,
                 WebSocketUpgrade answer) {
    if (!answer.peer) {
      answer.refusal.route = answer.route;
      return send(std::move(answer.refusal), request, false, request.method, logged_path_);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    shared_.metrics.record_request(answer.route, 101, seconds);
    log_line(request.method + " " + logged_path_ + " 101");
    // The socket keeps this connection's place in its address's share until it ends.
    std::function<void()> on_end;
    if (!share_.empty()) {
      on_end = [&shares = shared_.shares, share = share_] { shares.release(share); };
      share_.clear();
    }
    start_websocket_session(stream_.release_socket(), std::move(message), std::move(answer.peer),
                            shared_.websocket_limits, shared_.metrics, shared_.workers,
                            request.remote_address, std::move(on_end));
  }

  std::string peer_address() {
    beast::error_code ignored;
    auto peer = stream_.socket().remote_endpoint(ignored);
    return ignored ? std::string() : peer.address().to_string();
  }

  void send(HttpResponse response, const HttpRequest& request, bool keep_alive,
            const std::string& method, const std::string& path) {
    add_cors_headers(request, response);
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    shared_.metrics.record_request(response.route, response.status, seconds);
    char took[32];
    std::snprintf(took, sizeof took, " %.2fms", seconds * 1000);
    log_line(method + " " + path + " " + std::to_string(response.status) + took);

    if (response.more_body) return send_pieces(std::move(response), keep_alive);
    auto out = std::make_shared<http::response<http::string_body>>();
    set_head(*out, response, keep_alive);
    out->body() = std::move(response.body);
    out->prepare_payload();
    stream_.expires_after(shared_.request_timeout);
    http::async_write(stream_, *out,
                      [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
                        out->body().clear();
                        out->body().shrink_to_fit();
                        self->let_go();
                        if (ec) return self->close();
                        self->after_answer(out->keep_alive());
                      });
  }

  template <typename Body>
  static void set_head(http::response<Body>& out, const HttpResponse& response, bool keep_alive) {
    out.result(static_cast<http::status>(response.status));
    out.set(http::field::server, "quillbin");
    if (!response.content_type.empty()) out.set(http::field::content_type, response.content_type);
    for (auto& [name, value] : response.headers) out.set(name, value);
    out.keep_alive(keep_alive);
  }

  void after_answer(bool keep_alive) {
    if (!keep_alive) return unread_body_ ? drain() : close();
    read_header();
  }

  // A body sent while it is made. The room of its largest piece so far stays held until it is
  // all written; a piece that finds no room, or can't be made, ends the connection with the
  // body cut short (the head and earlier pieces are gone, so no other answer can be given).
  struct PiecesUnderWay {
    http::response<http::buffer_body> message;
    std::optional<http::response_serializer<http::buffer_body>> serializer;
    std::shared_ptr<BodySource> source;
    std::string piece;
    bool last = false;
  };

  void send_pieces(HttpResponse response, bool keep_alive) {
    auto sending = std::make_shared<PiecesUnderWay>();
    set_head(sending->message, response, keep_alive);
    if (auto length = response.more_body->total_length()) {
      sending->message.content_length(*length);
    } else {
      sending->message.chunked(true);
    }
    sending->source = std::move(response.more_body);
    sending->piece = std::move(response.body);
    sending->serializer.emplace(sending->message);
    write_piece(std::move(sending));
  }

  void write_piece(std::shared_ptr<PiecesUnderWay> sending) {
    auto& body = sending->message.body();
    body.data = sending->piece.empty() ? nullptr : sending->piece.data();
    body.size = sending->piece.size();
    body.more = !sending->last;
    stream_.expires_after(shared_.request_timeout);
    auto& serializer = *sending->serializer;  // before `sending` moves into the handler
    http::async_write(stream_, serializer,
                      beast::bind_front_handler(&HttpSession::on_piece_written, shared_from_this(),
                                                std::move(sending)));
  }

  void on_piece_written(std::shared_ptr<PiecesUnderWay> sending, beast::error_code ec,
                        std::size_t) {
    if (ec == http::error::need_buffer) ec = {};  // the piece is written; the serializer wants more
    if (ec) {
      let_go();
      return close();
    }
    if (sending->serializer->is_done()) {
      let_go();
      return after_answer(sending->message.keep_alive());
    }
    // Making a piece may wait on storage: it is made on a worker and written from here.
    on_worker([self = shared_from_this(), sending = std::move(sending)]() mutable {
      std::string failure;
      try {
        sending->piece = sending->source->next_piece();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      return [self, sending = std::move(sending), failure = std::move(failure)]() mutable {
        self->write_next_piece(std::move(sending), failure);
      };
    });
  }

  void write_next_piece(std::shared_ptr<PiecesUnderWay> sending, const std::string& failure) {
    if (!failure.empty()) return cut_short(std::move(sending), failure);
    if (sending->piece.size() > held_bytes_ && !hold(sending->piece.size() - held_bytes_)) {
      return cut_short(std::move(sending), "no room for its next piece");
    }
    sending->last = sending->piece.empty();
    write_piece(std::move(sending));
  }

  void cut_short(std::shared_ptr<PiecesUnderWay> sending, const std::string& why) {
    log_line("an answer was cut short: " + why);
    sending.reset();
    let_go();
    close();
  }

  // Closing a socket with unread data makes the kernel send a reset, and a client still
  // sending its body would then lose our answer. So after refusing a body we stop writing,
  // read and discard what still arrives for a while, and only then close.
  void drain() {
    close();
    stream_.expires_after(std::chrono::seconds(5));
    drain_more(std::make_shared<std::array<char, 16384>>());
  }

  void drain_more(std::shared_ptr<std::array<char, 16384>> scratch) {
    stream_.async_read_some(
        boost::asio::buffer(*scratch),
        [self = shared_from_this(), scratch](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          if (ec || self->drained_ > kMaxDrainBytes) return;
          self->drain_more(scratch);
        });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  SessionShared& shared_;
  Clock::time_point started_ = Clock::now();
  size_t body_limit_ = 0;
  size_t json_nodes_ = 0;    // the route's bound on what its JSON body may build
  std::string peer_;         // the connection's address
  std::string client_;       // the client's, as the trusted proxy names it, else peer_
  std::string share_;        // the address whose connection share this one holds
  size_t held_bytes_ = 0;    // counted against the shared budget
  std::string logged_path_;  // as the service allows the log to show it
  bool unread_body_ = false;
  size_t drained_ = 0;
  static constexpr size_t kMaxDrainBytes = 64 * 1024 * 1024;
  static constexpr size_t kAlwaysRoomBytes = 16 * 1024;
};

}  // namespace

void start_http_session(tcp::socket&& socket, SessionShared& shared) {
  std::make_shared<HttpSession>(std::move(socket), shared)->start();
}

}  // namespace qb
