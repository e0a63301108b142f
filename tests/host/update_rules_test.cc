// The updater's pure rules: version precedence, the endpoint's placeholders, which addresses
// it may use, how the service's answer reads, and which version a signature vouches for.
#include <gtest/gtest.h>

#include "common/semver.h"
#include "common/signed_version.h"
#include "update/update_answer.h"
#include "update/update_endpoint.h"

namespace {

using namespace quillbin;
using namespace quillbin::common;

int order(const char* a, const char* b) {
  auto x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  return x && y ? compare_semver(*x, *y) : 99;
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version sorts strictly below the next.
  const char* ladder[] = {"0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta",
                          "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",       "0.1.0",
                          "0.1.1",        "0.2.0",         "0.10.0",           "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ladder); ++i) {
    EXPECT_LT(order(ladder[i], ladder[i + 1]), 0) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(order(ladder[i + 1], ladder[i]), 0) << ladder[i + 1] << " > " << ladder[i];
  }
  EXPECT_EQ(order("0.1.0+build.7", "0.1.0"), 0);
  EXPECT_EQ(order("v0.1.0", "0.1.0"), 0);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "-1.2.3", "1.2.3-bad_char", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(UpdateEndpoint, FillsPlaceholdersWrittenOrEncoded) {
  struct Case {
    const char* endpoint;
    const char* filled;
  } cases[] = {
      {"https://api.example.org/updates/{{target}}/{{arch}}/{{current_version}}",
       "https://api.example.org/updates/linux/x86_64/0.1.0"},
      {"https://api.example.org/updates/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/"
       "%7B%7Bcurrent_version%7D%7D",
       "https://api.example.org/updates/linux/x86_64/0.1.0"},
      {"https://api.example.org/u?t={{target}}&v={{current_version}}&again={{target}}",
       "https://api.example.org/u?t=linux&v=0.1.0&again=linux"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_update_endpoint(c.endpoint, "linux", "x86_64", "0.1.0"), c.filled);
  // A value is escaped where it lands.
  EXPECT_EQ(fill_update_endpoint("https://h/{{current_version}}", "linux", "x86_64", "1.0.0+a b"),
            "https://h/1.0.0%2Ba%20b");
}

TEST(UpdateEndpoint, HttpsOrThisMachinesLoopback) {
  for (const char* good : {"https://api.example.org/updates", "http://127.0.0.1:8790/x",
                           "http://localhost/x", "http://[::1]:9/x"}) {
    EXPECT_TRUE(is_update_address(good)) << good;
  }
  for (const char* bad : {"http://api.example.org/updates", "ftp://example.org/x", "file:///tmp/x",
                          "https://", "http://127.0.0.1.example.org/x", "not a url"}) {
    EXPECT_FALSE(is_update_address(bad)) << bad;
  }
}

TEST(UpdateAnswer, ReadsEachKindOfAnswer) {
  const SemVer current = *parse_semver("0.1.0");
  const std::vector<std::string> mine = {"linux-x86_64-appimage", "linux-x86_64"};
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    const char* offered;  // nullptr: no offer
    std::string_view error;
    const char* url = nullptr;
  } cases[] = {
      {"no content", 204, "", nullptr, ""},
      {"server error", 500, R"({"version":"0.2.0","url":"u","signature":"s"})", nullptr,
       kNoReleaseJson},
      {"not found", 404, "", nullptr, kNoReleaseJson},
      {"not JSON", 200, "<html>", nullptr, kNoReleaseJson},
      {"JSON but no object", 200, "[1]", nullptr, kNoReleaseJson},
      {"no version", 200, R"({"url":"u","signature":"s"})", nullptr, kNoReleaseJson},
      {"version not semantic", 200, R"({"version":"0.2","url":"u","signature":"s"})", nullptr,
       kNoReleaseJson},
      {"same version", 200, R"({"version":"0.1.0","url":"u","signature":"s"})", nullptr, ""},
      {"older version", 200, R"({"version":"0.0.9","url":"u","signature":"s"})", nullptr, ""},
      {"pre-release of the running version", 200,
       R"({"version":"0.1.0-rc.1","url":"u","signature":"s"})", nullptr, ""},
      {"pre-release of a newer one", 200, R"({"version":"0.1.1-beta.1","url":"u","signature":"s"})",
       "0.1.1-beta.1", "", "u"},
      {"newer, one platform", 200, R"({"version":"0.2.0","notes":"n","url":"u","signature":"s"})",
       "0.2.0", "", "u"},
      {"no url", 200, R"({"version":"0.2.0","signature":"s"})", nullptr, kNoUrl},
      {"empty url", 200, R"({"version":"0.2.0","url":"","signature":"s"})", nullptr, kNoUrl},
      {"no signature", 200, R"({"version":"0.2.0","url":"u"})", nullptr, kNoSignature},
      {"platforms, the preferred one", 200,
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"plain","signature":"s"},"linux-x86_64-appimage":{"url":"img","signature":"s"}}})",
       "0.2.0", "", "img"},
      {"platforms, the general one", 200,
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"plain","signature":"s"},"darwin-aarch64":{"url":"mac","signature":"s"}}})",
       "0.2.0", "", "plain"},
      {"platforms without this one", 200,
       R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"m","signature":"s"}}})", nullptr,
       kNoUrl},
      {"platforms entry without signature", 200,
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"m"}}})", nullptr, kNoSignature},
  };
  for (const auto& c : cases) {
    UpdateAnswer answer = read_update_answer(c.status, c.body, current, mine);
    EXPECT_EQ(answer.error, c.error) << c.name;
    ASSERT_EQ(answer.offer.has_value(), c.offered != nullptr) << c.name;
    if (!c.offered) continue;
    EXPECT_EQ(answer.offer->version, c.offered) << c.name;
    EXPECT_EQ(answer.offer->url, c.url) << c.name;
  }
}

// Only the trusted comment is read here; whether the signature holds is minisign's test.
std::string signature_with(const std::string& comment) {
  return "untrusted comment: signature from minisign secret key\nRUQAAAA=\ntrusted comment: " +
         comment + "\nAAAA\n";
}

TEST(SignedVersion, ReadsTheVersionTheTrustedCommentNames) {
  struct Case {
    const char* comment;
    const char* version;  // nullptr: names none
  } cases[] = {
      {"quillbin 0.2.0", "0.2.0"},
      {"Quillbin 1.0.0-rc.1", "1.0.0-rc.1"},
      {"QUILLBIN 0.2.0 built on the release machine", "0.2.0"},
      {"quillbin 0.2.0\tmore", "0.2.0"},
      {"timestamp:1765000000\tfile:quillbin_0.2.0_amd64.deb\thashed", nullptr},  // minisign's own
      {"quillbin", nullptr},
      {"quillbin ", nullptr},
      {"quillbin v0.2.0", nullptr},
      {"quillbin 0.2", nullptr},
      {"quillbin-0.2.0", nullptr},
      {"other 0.2.0", nullptr},
      {" quillbin 0.2.0", nullptr},
  };
  for (const auto& c : cases) {
    auto version = signed_release_version(signature_with(c.comment));
    EXPECT_EQ(version.value_or("(none)"), c.version ? c.version : "(none)") << c.comment;
  }
  EXPECT_EQ(signed_release_version("not a signature"), std::nullopt);
}

TEST(SignedVersion, OnlyTheOfferedVersionAboveTheRunningOneIsInstalled) {
  const SemVer running = *parse_semver("0.2.0");
  struct Case {
    const char* name;
    const char* comment;
    const char* offered;  // what the feed's JSON said
    bool installs;
  } cases[] = {
      {"signed and offered alike, newer", "quillbin 0.3.0", "0.3.0", true},
      {"an old release offered as a new one", "quillbin 0.1.0", "0.9.0", false},
      {"a newer signature under another version", "quillbin 0.4.0", "0.3.0", false},
      {"the running version again", "quillbin 0.2.0", "0.2.0", false},
      {"an older one, honestly offered", "quillbin 0.1.0", "0.1.0", false},
      {"a pre-release of the running version", "quillbin 0.2.0-rc.1", "0.2.0-rc.1", false},
      {"no version signed", "timestamp:1765000000\tfile:x.deb", "0.3.0", false},
  };
  for (const auto& c : cases) {
    std::string refused = check_signed_version(signature_with(c.comment), c.offered, running);
    EXPECT_EQ(refused.empty(), c.installs) << c.name << ": " << refused;
  }
  EXPECT_EQ(check_signed_version(signature_with("x"), "0.3.0", running), kNoSignedVersion);
}

}  // namespace
