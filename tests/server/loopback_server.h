// The connection layer on a free loopback port for the length of a test, in front of the
// service the test gives it: one network thread, and storage workers as many as asked.
#pragma once

#include <utility>  // before Asio under C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "net/http_session.h"

namespace qb::testing {

class LoopbackServer {
 public:
  LoopbackServer(RequestHandler& handler, WebSocketLimits limits, unsigned workers = 2)
      : workers_(workers, metrics_),
        shared_{handler, metrics_, 100,       16 * 1024, std::chrono::seconds(30),
                "",      shares_,  buffered_, limits,    workers_} {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackServer() { stop(); }

  // As the service stops: the network thread ends, then the work under way on the workers
  // finishes and what waits is dropped. Sockets still held elsewhere stay usable (to close)
  // until this object goes.
  void stop() {
    if (!thread_.joinable()) return;
    ioc_.stop();
    thread_.join();
    workers_.stop();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      start_http_session(std::move(s), shared_);
      accept();
    });
  }

  // What the sessions use comes before the io_context, so it outlives the sessions in it.
  Metrics metrics_;
  AddressShares shares_{100};
  ByteBudget buffered_{64 * 1024 * 1024};
  StorageWorkers workers_;
  SessionShared shared_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
};

// Sends `request` as it is on a fresh connection and answers everything the service writes
// back until it closes.
inline std::string raw_exchange(unsigned short port, const std::string& request) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  char chunk[512];
  for (;;) {
    size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    if (ec) break;
    answer.append(chunk, n);
  }
  return answer;
}

}  // namespace qb::testing
