#include <utility>  // before Asio under C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "net/http_session.h"
#include "net/server_runtime.h"
#include "util/log.h"

namespace qb {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor& acceptor, SessionShared& shared)
      : ioc_(ioc), acceptor_(acceptor), shared_(shared) {}

  void accept() {
    acceptor_.async_accept(
        asio::make_strand(ioc_),
        [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted) return;  // stopping
          if (!ec) start_http_session(std::move(socket), self->shared_);
          // Out of descriptors and the like: keep serving the others.
          self->accept();
        });
  }

 private:
  asio::io_context& ioc_;
  tcp::acceptor& acceptor_;
  SessionShared& shared_;
};

std::string url_host(const asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace

int serve(const NetLimits& limits, RequestHandler& handler, Metrics& metrics,
          std::function<void()> every_hour) {
  std::signal(SIGPIPE, SIG_IGN);
  unsigned threads =
      limits.threads ? limits.threads : std::max(2u, std::thread::hardware_concurrency());
  // What the sessions use is made before the io_context and so outlives it: a session still
  // waiting in it when it goes is let go of then, and touches these on its way out.
  AddressShares shares(limits.max_connections_per_address);
  ByteBudget buffered(limits.max_buffered_bytes);
  StorageWorkers workers(limits.storage_threads, metrics);
  SessionShared shared{handler,
                       metrics,
                       limits.max_connections,
                       limits.max_header_bytes,
                       limits.request_timeout,
                       limits.trusted_proxy,
                       shares,
                       buffered,
                       limits.websocket,
                       workers};
  asio::io_context ioc(static_cast<int>(threads));

  tcp::acceptor acceptor(ioc);
  std::string where = limits.listen_host + ":" + std::to_string(limits.listen_port);
  try {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(limits.listen_host, std::to_string(limits.listen_port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service);
    tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "quillbin-server: can't listen on %s: %s\n", where.c_str(),
                 e.code().message().c_str());
    return 1;
  }

  std::make_shared<Listener>(ioc, acceptor, shared)->accept();

  asio::steady_timer hourly(ioc);
  std::function<void(boost::system::error_code)> tick = [&](boost::system::error_code ec) {
    if (ec) return;  // stopping
    if (every_hour) workers.post(every_hour);
    hourly.expires_after(std::chrono::hours(1));
    hourly.async_wait(tick);
  };
  hourly.expires_after(std::chrono::hours(1));
  hourly.async_wait(tick);

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int signal) {
    log_line(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    boost::system::error_code ignored;
    acceptor.close(ignored);
    hourly.cancel();
    ioc.stop();
  });

  auto local = acceptor.local_endpoint();
  std::printf("listening on http://%s:%u\n", url_host(local.address()).c_str(), local.port());
  std::fflush(stdout);

  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  // Before the io_context goes: work under way finishes (no handler outlives this call, so
  // none runs on a service that is gone), and what it posts back waits in the io_context.
  workers.stop();
  return 0;
}

}  // namespace qb
