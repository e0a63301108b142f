#include "net/socket_lanes.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <thread>

namespace qb {

boost::asio::execution_context::id SocketLanes::id;

SocketLanes::SocketLanes(boost::asio::io_context& ioc)
    : boost::asio::execution_context::service(ioc) {
  // One lane a core keeps every network thread busy; with fewer, sockets on one lane wait
  // for each other while a core idles.
  unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    lanes_.push_back(std::make_unique<Lane>(boost::asio::make_strand(ioc)));
  }
}

SocketLanes::Lane& SocketLanes::next() { return *lanes_[turn_++ % lanes_.size()]; }

void SocketLanes::shutdown() {
  // The sessions listed are let go of with the rest of the io_context's work.
  for (auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex_);
    lane->listed_.clear();
  }
}

void SocketLanes::Lane::list(std::shared_ptr<Writer> writer) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = listed_.empty();
    listed_.push_back(std::move(writer));
  }
  if (first) boost::asio::post(strand_, [this] { run_listed(); });
}

void SocketLanes::Lane::run_listed() {
  {
    std::lock_guard lock(mutex_);
    running_.swap(listed_);  // both keep their room, so listing rarely allocates
  }
  for (auto& writer : running_) writer->start_writing();
  running_.clear();
}

}  // namespace qb
