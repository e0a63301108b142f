// File bodies on a real SQLite file: each distinct body is kept once, however many versions
// and copies hold it; it leaves with the last of them; and data written by the schema before
// bodies were shared moves over whole.
#include <gtest/gtest.h>
#include <sodium.h>

#include "storage/sqlite/sqlite_migrations.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

std::string random_bytes(size_t size) {
  std::string out(size, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

// A second connection to the same file, as an operator's sqlite3 would look at it.
class Peek {
 public:
  explicit Peek(const std::string& folder) : db_(folder + "/" + SqliteStores::kMainFile) {}
  int64_t number(const std::string& sql) {
    auto st = db_.prepare(sql);
    return st.step() ? st.int64(0) : -1;
  }
  int64_t bodies() { return number("SELECT count(*) FROM file_bodies"); }
  int64_t database_bytes() { return number("PRAGMA page_count") * number("PRAGMA page_size"); }

 private:
  SqliteDb db_;
};

class FileBodyStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  testing::TempFolder folder_;
};

TEST_F(FileBodyStorageTest, CopiesAndVersionsShareBodiesThatLeaveWithTheirLastHolder) {
  SqliteStores store(folder_.path());
  Stores s = store.stores();
  const std::string big = random_bytes(1 << 20);
  s.persons.device_for_key("k_owner", "p_owner", 1);
  s.cartridges.create_cartridge("c_orig", "p_owner", "Big", 10);
  s.cartridges.add_version("c_orig", 1, {{"index.html", big}, {"app.js", "one"}}, false, 20);
  s.cartridges.add_version("c_orig", 1, {{"index.html", big}, {"app.js", "two"}}, false, 30);
  Peek peek(folder_.path());
  EXPECT_EQ(peek.bodies(), 3) << "the second version shares the first one's big file";

  const int64_t before = peek.database_bytes();
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    s.persons.device_for_key("k_" + n, "p_" + n, 40);
    s.cartridges.copy_cartridge("c_orig", "c_copy_" + n, "p_" + n, 50);
  }
  EXPECT_LT(peek.database_bytes() - before, static_cast<int64_t>(big.size()))
      << "eight copies must not store the big file again";
  EXPECT_EQ(peek.bodies(), 3);
  // Quotas count what each person holds, shared or not.
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_3"), static_cast<int64_t>(big.size() + 3));
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_owner"), static_cast<int64_t>(2 * (big.size() + 3)));

  // The original goes: "one" was only its own; the copies keep the rest.
  EXPECT_TRUE(s.cartridges.delete_cartridge("c_orig"));
  EXPECT_EQ(peek.bodies(), 2);
  EXPECT_EQ(s.cartridges.package_file("c_copy_7", 1, "index.html"), big);
  EXPECT_EQ(s.cartridges.package_file("c_copy_7", 1, "app.js"), "two");

  // Removal by person and by idleness free bodies the same way.
  for (int i = 0; i < 7; ++i) s.persons.delete_person("p_" + std::to_string(i));
  EXPECT_EQ(peek.bodies(), 2);
  EXPECT_EQ(s.cartridges.delete_idle_cartridges(1'000), 1);
  EXPECT_EQ(peek.bodies(), 0);
}

TEST_F(FileBodyStorageTest, DataOfTheEarlierSchemaMovesOverWhole) {
  const std::string big = random_bytes(100'000) + std::string(10, '\0');
  {
    SqliteDb old(folder_.path() + "/" + SqliteStores::kMainFile);
    const auto& steps = sqlite_migrations();
    migrate_sqlite(old, {steps.begin(), steps.begin() + 6});
    old.exec(
        "INSERT INTO persons (id, created_at) VALUES ('p_a', 1), ('p_b', 1);"
        "INSERT INTO cartridges (id, person_id, name, version, created_at, last_used_at) VALUES"
        " ('c_1', 'p_a', 'One', 2, 1, 1), ('c_2', 'p_b', 'Two', 1, 1, 1);"
        "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at) VALUES"
        " ('c_1', 1, 5, 0, 1), ('c_1', 2, 5, 0, 2), ('c_2', 1, 5, 0, 3);");
    const std::vector<std::tuple<std::string, int, std::string, std::string>> files = {
        {"c_1", 1, "index.html", "one"}, {"c_1", 2, "index.html", "two"},
        {"c_1", 2, "big.bin", big},      {"c_1", 2, "empty.txt", ""},
        {"c_2", 1, "index.html", "two"}, {"c_2", 1, "big.bin", big},
    };
    for (const auto& [cartridge, version, path, bytes] : files) {
      old.prepare(
             "INSERT INTO package_files (cartridge_id, version, path, bytes) "
             "VALUES (?1, ?2, ?3, ?4)")
          .bind(1, cartridge)
          .bind(2, version)
          .bind(3, path)
          .bind_blob(4, bytes)
          .run();
    }
  }

  SqliteStores store(folder_.path());
  Stores s = store.stores();
  EXPECT_EQ(s.cartridges.package_file("c_1", 1, "index.html"), "one");
  EXPECT_EQ(s.cartridges.package_file("c_1", 2, "big.bin"), big);
  EXPECT_EQ(s.cartridges.package_file("c_1", 2, "empty.txt"), "");
  EXPECT_EQ(s.cartridges.package_file("c_2", 1, "big.bin"), big);
  EXPECT_EQ(s.cartridges.version_paths("c_1", 2),
            (std::vector<std::string>{"big.bin", "empty.txt", "index.html"}));
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_a"), static_cast<int64_t>(3 + 3 + big.size()));
  Peek peek(folder_.path());
  EXPECT_EQ(peek.number("PRAGMA user_version"), static_cast<int64_t>(sqlite_migrations().size()));
  EXPECT_EQ(peek.bodies(), 4) << "one, two, big and the empty file, each once";

  // The moved files take part in sharing and removal like new ones.
  s.cartridges.add_version("c_2", 1, {{"index.html", "one"}}, false, 4);
  EXPECT_EQ(peek.bodies(), 4);
  s.persons.delete_person("p_a");
  EXPECT_EQ(peek.bodies(), 3);
  EXPECT_EQ(s.cartridges.package_file("c_2", 1, "big.bin"), big);
}

}  // namespace
}  // namespace qb
