// The updater against a real HTTP feed on loopback, with files and signatures made by Debian's
// minisign: a good update replaces the AppImage-style file; every bad one changes nothing, and
// neither does a genuine older release that the feed passes off as a newer one.
#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "common/minisign.h"
#include "common/signed_version.h"
#include "loopback_feed.h"
#include "test_files.h"
#include "update/update_installer.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace quillbin;
using namespace quillbin::common;
using quillbin::testing::LoopbackFeed;
using quillbin::testing::read_file;
using quillbin::testing::write_file;

// Runs a command found on PATH and waits for it, capturing its output. An ASSERT here only returns
// from run, so a failed minisign call marks the test failed but the caller goes on; the child's
// stderr is shown in the failure message.
void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // a.data() gives the non-const char* that g_spawn_sync wants; the pointers stay valid because
  // args lives until run returns.
  for (auto& a : args) argv.push_back(a.data());
  // g_spawn_sync needs argv to end with a null pointer.
  argv.push_back(nullptr);
  int status = 0;
  g_autofree char* out = nullptr;
  g_autofree char* err = nullptr;
  GError* error = nullptr;
  // error->message is read only when the spawn itself fails, because gtest evaluates the streamed
  // message only on failure, and error is set only then.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           &out, &err, &status, &error))
      << error->message;
  // g_spawn_check_wait_status is false for a non-zero exit or death by a signal, so any minisign
  // failure stops the fixture setup.
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << ": " << err;
}

// Standard Base64 with padding, the form the updater's config and offers carry keys and signatures
// in.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL, which is dropped here: 3 input bytes
  // give a length of 5, resized to the 4 real characters.
  out.resize(out.size() - 1);
  return out;
}

// Two key pairs, a "new program" and signatures of it, all made once with the real minisign.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the keys and signatures are made once; the process id in the
  // folder name keeps parallel runs of the binary apart.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qb-updater-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // "ours" is the key the config trusts; "theirs" is a well-formed key that must never be
    // accepted. -W writes the secret keys without a password, so signing needs no input.
    for (const char* name : {"ours", "theirs"}) {
      run({"minisign", "-G", "-W", "-p", (dir_ / name).string() + ".pub", "-s",
           (dir_ / name).string() + ".key"});
    }
    // The new program: real ELF bytes, as an AppImage starts with.
    write_file(dir_ / "new", read_file("/bin/true") + "version 0.2.0");
    // A release older than the running 0.1.0, genuinely signed with our key.
    write_file(dir_ / "old", read_file("/bin/true") + "version 0.0.9");
    // Builds a minisign -S call signing a file from dir_ with a named secret key into the named
    // output (-x), with any extra flags appended.
    auto sign = [](const char* key, const char* file, const char* out,
                   std::vector<std::string> more) {
      std::vector<std::string> args = {"minisign", "-S",
                                       "-s",       (dir_ / key).string() + ".key",
                                       "-m",       (dir_ / file).string(),
                                       "-x",       (dir_ / out).string()};
      args.insert(args.end(), more.begin(), more.end());
      run(args);
    };
    // The trusted comment, set with -t, is where the updater reads the signed version; the
    // expectations below show "Quillbin 0.2.0" read as 0.2.0.
    sign("ours", "new", "new.minisig", {"-t", "Quillbin 0.2.0"});
    // -l makes a legacy minisign signature of the same file; the first test requires it to be
    // accepted as well.
    sign("ours", "new", "new.legacy.minisig", {"-l", "-t", "Quillbin 0.2.0"});
    // Without -t the trusted comment carries no version, which install_now refuses with
    // kNoSignedVersion.
    sign("ours", "new", "new.unversioned.minisig", {});
    sign("theirs", "new", "new.theirs.minisig", {});
    // A validly signed but older release, used to prove that a good signature alone doesn't allow
    // a downgrade.
    sign("ours", "old", "old.minisig", {"-t", "Quillbin 0.0.9"});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    folder_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    appimage_ = folder_ / "Quillbin.AppImage";
    write_file(appimage_, "old program", 0755);
    feed_.put("/files/new", 200, read_file(dir_ / "new"));
    feed_.put("/files/old", 200, read_file(dir_ / "old"));
  }

  // The default endpoint keeps its placeholders unfilled, so the updater must fill them itself.
  // The trusted key is the whole .pub file's text in Base64, and the running version is 0.1.0,
  // between the old and the new release.
  UpdaterConfig config(const std::string& endpoint = "") const {
    InstallTarget install;
    install.appimage = appimage_.string();
    return {endpoint.empty() ? feed_.base() + "/updates/{{target}}/{{arch}}/{{current_version}}"
                             : endpoint,
            base64(read_file(dir_ / "ours.pub")), "0.1.0", install};
  }
  // A correct offer for the new release; tests change single fields of it to make each bad case.
  UpdateOffer offer(const std::string& signature_file) const {
    return {"0.2.0", "Notes", std::nullopt, feed_.base() + "/files/new",
            base64(read_file(dir_ / signature_file))};
  }
  // Only the program file itself is left in its folder: no half-written temporary files.
  std::vector<std::string> files_beside() const {
    std::vector<std::string> names;
    // Every entry is listed, directories too, so any leftover of an interrupted install shows up.
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename());
    return names;
  }

  static fs::path dir_;
  fs::path folder_, appimage_;
  // A member, so each test starts with a fresh feed and its own routes and hit counts.
  LoopbackFeed feed_;
};
fs::path UpdaterTest::dir_;

// The old program is rewritten at 0750 before each pass, so the mode check proves the mode is
// taken from the file being replaced rather than from SetUp's 0755 or the earlier install.
TEST_F(UpdaterTest, AGoodUpdateReplacesTheProgramFileKeepingItsMode) {
  for (const char* signature : {"new.minisig", "new.legacy.minisig"}) {
    write_file(appimage_, "old program", 0750);
    // An empty string is install_now's success result; anything else is the refusal text.
    EXPECT_EQ(Updater::install_now(config(), offer(signature)), "") << signature;
    EXPECT_EQ(read_file(appimage_), read_file(dir_ / "new")) << signature;
    EXPECT_EQ(fs::status(appimage_).permissions(), fs::perms(0750)) << signature;
    EXPECT_EQ(files_beside(), std::vector<std::string>{"Quillbin.AppImage"});
  }
}

TEST_F(UpdaterTest, EveryBadSignatureIsRefusedAndNothingChanges) {
  std::string good = read_file(dir_ / "new.minisig");
  // A .minisig has four lines: untrusted comment, signature, trusted comment and global signature;
  // index 1 is the signature and index 2 the trusted comment.
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  // Rebuilds exactly four lines, each ending in a newline, so only the changed line differs from
  // the real file.
  auto joined = [](std::vector<std::string> l) {
    return l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n";
  };
  auto with_line = [&](size_t i, std::string line) {
    auto l = lines;
    l[i] = line;
    return joined(l);
  };
  std::string tampered_file = read_file(dir_ / "new");
  // Flips the lowest bit of the last byte, inside the "version 0.2.0" text, so the file still
  // starts as an ELF but no longer matches any signature.
  tampered_file.back() ^= 1;

  struct Case {
    const char* name;
    std::string signature;  // the .minisig text, sent as Base64
    std::string served;     // the bytes behind the url
    std::string_view refusal;
  } cases[] = {
      {"signed by another key", read_file(dir_ / "new.theirs.minisig"), read_file(dir_ / "new"),
       kOtherKey},
      {"a tampered file", good, tampered_file, kSignatureFailed},
      {"a tampered trusted comment", with_line(2, "trusted comment: Quillbin 9.9.9"),
       read_file(dir_ / "new"), kSignatureFailed},
      {"the legacy signature of another file", read_file(dir_ / "new.legacy.minisig"),
       tampered_file, kSignatureFailed},
      {"a signature line that isn't Base64", with_line(1, "!!!"), read_file(dir_ / "new"),
       kBadMinisignData},
      {"a signature line too short", with_line(1, lines[1].substr(0, 40)), read_file(dir_ / "new"),
       kBadMinisignData},
      {"an unknown algorithm", with_line(1, "RXX" + lines[1].substr(3)), read_file(dir_ / "new"),
       kBadMinisignData},
      {"lines missing", lines[0] + "\n" + lines[1] + "\n", read_file(dir_ / "new"),
       kBadMinisignData},
      {"not a signature at all", "hello", read_file(dir_ / "new"), kBadMinisignData},
  };
  // Each case overwrites what /files/new serves, so a case with a tampered file doesn't carry over
  // to the cases after it.
  for (const auto& c : cases) {
    feed_.put("/files/new", 200, c.served);
    // Only the signature differs from a good offer, so each refusal comes from that one change.
    UpdateOffer bad = offer("new.minisig");
    bad.signature = base64(c.signature);
    EXPECT_EQ(Updater::install_now(config(), bad), c.refusal) << c.name;
    EXPECT_EQ(read_file(appimage_), "old program") << c.name;
    EXPECT_EQ(files_beside(), std::vector<std::string>{"Quillbin.AppImage"}) << c.name;
  }
}

// Each signature here is valid for its file, so only the version rules can refuse: the trusted
// comment's version must equal the offered one and be newer than the running 0.1.0.
TEST_F(UpdaterTest, OnlyANewerSignedVersionThanTheOfferedOneIsInstalled) {
  struct Case {
    const char* name;
    const char* file;
    const char* signature;
    const char* offered;  // the version the feed's JSON named
    std::string refusal;
  } cases[] = {
      {"an older release passed off as newer", "old", "old.minisig", "0.2.0",
       "The signed version 0.0.9 isn't the offered 0.2.0"},
      {"an older release, honestly named", "old", "old.minisig", "0.0.9",
       "The signed version 0.0.9 isn't newer than the running one"},
      {"a signature that names no version", "new", "new.unversioned.minisig", "0.2.0",
       std::string(kNoSignedVersion)},
  };
  for (const auto& c : cases) {
    UpdateOffer bad = offer(c.signature);
    // Points the offer at the file the case's signature was made for, so the signature check
    // passes and the version check decides.
    bad.url = feed_.base() + "/files/" + c.file;
    bad.version = c.offered;
    EXPECT_EQ(Updater::install_now(config(), bad), c.refusal) << c.name;
    EXPECT_EQ(read_file(appimage_), "old program") << c.name;
    EXPECT_EQ(files_beside(), std::vector<std::string>{"Quillbin.AppImage"}) << c.name;
  }
}

// The server's status is named in the refusal; the 500 must not be taken as a file to install.
TEST_F(UpdaterTest, ADownloadThatFailsInstallsNothing) {
  feed_.put("/files/new", 500, "oops");
  EXPECT_EQ(Updater::install_now(config(), offer("new.minisig")),
            "Failed to download the update: the server answered 500");
  UpdateOffer elsewhere = offer("new.minisig");
  elsewhere.url = "http://updates.example.org/new";  // plain http away from this machine
  // Only some refusal is required here, whether the address is refused outright or the download
  // fails.
  EXPECT_NE(Updater::install_now(config(), elsewhere), "");
  EXPECT_EQ(read_file(appimage_), "old program");
}

TEST_F(UpdaterTest, ChecksTheFeedWithItsPlaceholdersFilled) {
  // The only path the feed answers on; a hit count of two per case below proves both endpoint
  // spellings were filled to linux, x86_64 and the running 0.1.0.
  const std::string path = "/updates/linux/x86_64/0.1.0";
  const std::string signed_new = base64(read_file(dir_ / "new.minisig"));  // "Quillbin 0.2.0"
  const std::string signed_old = base64(read_file(dir_ / "old.minisig"));  // "Quillbin 0.0.9"
  // A minimal answer naming a version and its signature; the url "u" is never fetched by check_now
  // here.
  auto answer_of = [](const char* version, const std::string& signature) {
    return std::string(R"({"version":")") + version + R"(","url":"u","signature":")" + signature +
           R"("})";
  };
  // offered is null where no offer may be made; error is the expected answer.error, empty when
  // none.
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    const char* offered;
    std::string error;
  } cases[] = {
      {"a newer version", 200,
       R"({"version":"0.2.0","notes":"Faster.","pub_date":"2026-12-01T00:00:00Z","url":"u","signature":")" +
           signed_new + R"("})",
       "0.2.0", ""},
      {"no update", 204, "", nullptr, ""},
      {"the same version", 200, answer_of("0.1.0", signed_new), nullptr, ""},
      {"an older one, replayed", 200, answer_of("0.0.1", signed_old), nullptr, ""},
      {"an older one under a newer version", 200, answer_of("0.9.0", signed_old), nullptr,
       "The signed version 0.0.9 isn't the offered 0.9.0"},
      {"a newer one under another version", 200, answer_of("0.3.0", signed_new), nullptr,
       "The signed version 0.2.0 isn't the offered 0.3.0"},
      {"a server error", 500, "{}", nullptr, std::string(kNoReleaseJson)},
      {"no url", 200, R"({"version":"0.2.0","signature":"s"})", nullptr, std::string(kNoUrl)},
      {"an answer too large", 200, std::string(70000, ' ') + "{}", nullptr,
       std::string(kNoReleaseJson)},
  };
  // Both the literal braces and their percent-encoded form must be recognised as placeholders.
  for (const auto& c : cases) {
    feed_.put(path, c.status, c.body);
    for (const char* endpoint :
         {"/updates/{{target}}/{{arch}}/{{current_version}}",
          "/updates/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"}) {
      UpdateAnswer answer = Updater::check_now(config(feed_.base() + endpoint));
      EXPECT_EQ(answer.error, c.error) << c.name;
      EXPECT_EQ(answer.offer ? answer.offer->version : "", c.offered ? c.offered : "") << c.name;
    }
  }
  // Every case and both spellings reached the same path, so no check went elsewhere.
  EXPECT_EQ(feed_.hits(path), 2 * static_cast<int>(std::size(cases)));
  // A file named relative to the feed is fetched from the feed's host.
  feed_.put(
      path, 200,
      R"({"version":"0.2.0","url":"../../../../files/new","signature":")" + signed_new + R"("})");
  // Resolved against /updates/linux/x86_64/0.1.0: dropping 0.1.0 leaves /updates/linux/x86_64/,
  // three ".." climb to /, the fourth stays at the root, giving /files/new on the feed's host.
  EXPECT_EQ(Updater::check_now(config()).offer->url, feed_.base() + "/files/new");
  // Nobody listening there.
  EXPECT_EQ(Updater::check_now(config("http://127.0.0.1:1/updates")).error, kNoReleaseJson);
  // Never plain http to another machine.
  EXPECT_EQ(Updater::check_now(config("http://updates.example.org/{{target}}")).error,
            kNoReleaseJson);
}

}  // namespace
