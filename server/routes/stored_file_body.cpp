/*
 * Serves a stored file's body in pieces so a large one is never held whole in memory.
 * put_stored_file_body reads the first piece by the body's sha256 and puts it in the response.
 * When the body is longer, it attaches a StoredFileBody that resumes at the bytes already sent and
 * reads one piece per call until ref.size is reached.
 */
#include "routes/stored_file_body.h"

#include <algorithm>

#include "storage/storage_error.h"

namespace qb {
namespace {

class StoredFileBody : public BodySource {
 public:
  StoredFileBody(CartridgeStore& cartridges, FileBodyRef ref, int64_t sent)
      : cartridges_(cartridges), ref_(std::move(ref)), sent_(sent) {}

  std::optional<uint64_t> total_length() const override { return ref_.size; }

  std::string next_piece() override {
    // An empty string ends the body once sent_ reaches ref.size. Before that, a missing or empty
    // piece throws rather than ending short.
    if (sent_ >= ref_.size) return "";
    auto piece = cartridges_.file_body_piece(ref_.sha256, sent_, kBodyPieceBytes);
    // A body never changes, but it leaves with its last file.
    if (!piece || piece->empty()) throw StorageError("a file's body went away while it was sent");
    sent_ += static_cast<int64_t>(piece->size());
    return std::move(*piece);
  }

 private:
  CartridgeStore& cartridges_;
  const FileBodyRef ref_;
  int64_t sent_;  // bytes read so far
};

}  // namespace

bool put_stored_file_body(CartridgeStore& cartridges, const FileBodyRef& ref,
                          HttpResponse& response) {
  auto first = cartridges.file_body_piece(ref.sha256, 0, kBodyPieceBytes);
  if (!first) return false;
  const auto sent = static_cast<int64_t>(first->size());
  response.body = std::move(*first);
  // A body that fits its first piece gets no more_body. For example, a ref.size of 10 with a
  // 10-byte first piece answers whole.
  if (sent < ref.size) response.more_body = std::make_shared<StoredFileBody>(cartridges, ref, sent);
  return true;
}

}  // namespace qb
