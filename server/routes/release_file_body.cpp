/*
 * Streams a release file into an HTTP answer. The first piece is read at once, so an unreadable or
 * shrinking file becomes a missing answer. A ReleaseFileBody then sends the rest with pread from a
 * moving offset. OpenFile owns the descriptor and is shared by the first read and the body, so the
 * file stays open until the body is dropped.
 */
#include "routes/release_file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qb {
namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Up to `size` bytes from `offset`; fewer only at the end of the file.
  std::string read_at(uint64_t offset, size_t size) const {
    std::string piece(size, '\0');
    size_t got = 0;
    // A zero read means end of file and ends the loop with a shorter piece; EINTR simply retries.
    while (got < size) {
      ssize_t n = ::pread(fd_, piece.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw std::runtime_error(std::string("reading a release file: ") + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    piece.resize(got);
    return piece;
  }

 private:
  int fd_;
};

class ReleaseFileBody : public BodySource {
 public:
  ReleaseFileBody(std::shared_ptr<OpenFile> file, uint64_t size, uint64_t sent)
      : file_(std::move(file)), size_(size), sent_(sent) {}

  std::optional<uint64_t> total_length() const override { return size_; }

  std::string next_piece() override {
    // Once size_ bytes have gone out, the body ends even if the file has grown since.
    if (sent_ >= size_) return "";
    std::string piece = file_->read_at(
        sent_, static_cast<size_t>(std::min<uint64_t>(kBodyPieceBytes, size_ - sent_)));
    // Content-Length is already sent: a file cut short must cut the answer short too.
    if (piece.empty()) throw std::runtime_error("a release file became shorter while it was sent");
    sent_ += piece.size();
    return piece;
  }

 private:
  std::shared_ptr<OpenFile> file_;
  const uint64_t size_;
  uint64_t sent_;
};

}  // namespace

ReleaseBody put_release_file_body(const std::string& path, uint64_t limit, HttpResponse& response) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReleaseBody::kMissing;
  auto file = std::make_shared<OpenFile>(fd);
  struct stat about {};
  // Directories and other non-regular files count as missing; returning here closes the descriptor
  // through file.
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return ReleaseBody::kMissing;
  const auto size = static_cast<uint64_t>(about.st_size);
  if (size > limit) return ReleaseBody::kTooLarge;
  std::string first;
  try {
    first = file->read_at(0, static_cast<size_t>(std::min<uint64_t>(kBodyPieceBytes, size)));
  } catch (const std::runtime_error&) {
    return ReleaseBody::kMissing;
  }
  // A first read shorter than expected means the file shrank after fstat, and it is treated as
  // missing rather than sent with a wrong length.
  if (first.size() < std::min<uint64_t>(kBodyPieceBytes, size)) return ReleaseBody::kMissing;
  response.body = std::move(first);
  // A file that fits in one piece is sent whole, with no more_body.
  if (response.body.size() < size) {
    response.more_body =
        std::make_shared<ReleaseFileBody>(std::move(file), size, response.body.size());
  }
  return ReleaseBody::kPut;
}

}  // namespace qb
