// A stored file as an answer's body on a real SQLite file: whole when it fits one piece,
// otherwise a first piece and the rest read on, making up exactly the file; and a file removed
// while it is sent stops the body instead of ending it as if complete.
#include <gtest/gtest.h>
#include <sodium.h>

#include "routes/stored_file_body.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

class StoredFileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    storage_.persons.device_for_key("k1", "p_a", 1);
    storage_.cartridges.create_cartridge("c_one", "p_a", "Files", 1);
  }
  // Stores `bytes` as a version's only file and puts it into an answer.
  HttpResponse answer_with(const std::string& bytes) {
    int version = storage_.cartridges.add_version("c_one", 1, {{"f.bin", bytes}}, false, 2);
    HttpResponse r;
    EXPECT_TRUE(put_stored_file_body(
        storage_.cartridges, *storage_.cartridges.package_file_body("c_one", version, "f.bin"), r));
    return r;
  }
  testing::TempFolder folder_;
  SqliteStores store_{folder_.path()};
  Stores storage_ = store_.stores();
};

TEST_F(StoredFileBodyTest, TheFirstPieceAndTheRestMakeUpTheFile) {
  const size_t piece = kBodyPieceBytes;
  for (size_t size : {size_t(0), size_t(1), piece, piece + 1, 2 * piece, 2 * piece + 7}) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    HttpResponse r = answer_with(bytes);
    EXPECT_EQ(r.more_body != nullptr, size > piece) << size << " bytes";
    std::string sent = r.body;
    if (r.more_body) {
      EXPECT_EQ(r.more_body->total_length(), size);
      for (std::string next; !(next = r.more_body->next_piece()).empty();) {
        EXPECT_LE(next.size(), piece);
        sent += next;
      }
      EXPECT_EQ(r.more_body->next_piece(), "") << "a complete body stays complete";
    }
    EXPECT_TRUE(sent == bytes) << size << " bytes came out as " << sent.size();
  }
}

TEST_F(StoredFileBodyTest, AFileRemovedWhileSentCutsTheBodyShort) {
  HttpResponse r = answer_with(std::string(3 * kBodyPieceBytes, 'x'));
  ASSERT_TRUE(r.more_body);
  EXPECT_EQ(r.more_body->next_piece().size(), kBodyPieceBytes);
  ASSERT_TRUE(storage_.cartridges.delete_cartridge("c_one"));
  EXPECT_THROW(r.more_body->next_piece(), StorageError);
}

}  // namespace
}  // namespace qb
