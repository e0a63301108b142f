// The lanes WebSocket sessions run on: a few strands of the network io_context, one per core,
// shared by the sockets (each new socket takes the next lane in turn). A socket's reads and
// writes all run on its lane.
//
// Sharing is what makes a broadcast cheap. A room's change is sent from a storage thread to
// every member's socket; with a strand per socket, each send would be one hand-over to a
// network thread (a handler made, queued, a thread woken). On lanes, a socket with something
// new to write is listed on its lane and the lane is handed one handler for the whole list,
// which starts every listed socket's write: a broadcast to many sockets costs about one
// hand-over per lane.
//
// Made on first use by an io_context (an Asio service), so it lives exactly as long as the
// io_context and the sessions in it.
#pragma once

#include <utility>  // before Asio under C++20

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace qb {

class SocketLanes : public boost::asio::execution_context::service {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // What a socket does on its lane once listed.
  class Writer {
   public:
    virtual ~Writer() = default;
    // Called on the lane, once per listing.
    virtual void start_writing() = 0;
  };

  class Lane {
   public:
    explicit Lane(const Strand& strand) : strand_(strand) {}
    const Strand& strand() const { return strand_; }
    // Lists `writer` to be called on the lane: the lane is handed a handler only when its list
    // was empty, so writers listed meanwhile from any thread ride along. Thread-safe.
    void list(std::shared_ptr<Writer> writer);

   private:
    void run_listed();

    Strand strand_;
    std::mutex mutex_;  // guards listed_
    std::vector<std::shared_ptr<Writer>> listed_;
    std::vector<std::shared_ptr<Writer>> running_;  // only on the lane
    friend class SocketLanes;
  };

  static boost::asio::execution_context::id id;

  explicit SocketLanes(boost::asio::io_context& ioc);

  // The lanes of `ioc`, made on first use.
  static SocketLanes& of(boost::asio::io_context& ioc) {
    return boost::asio::use_service<SocketLanes>(ioc);
  }

  // The lane for a new socket.
  Lane& next();

 private:
  void shutdown() override;

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> turn_{0};
};

}  // namespace qb
