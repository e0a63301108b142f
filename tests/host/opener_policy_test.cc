// The opener's two patterns, matched as parsed URLs against hostile look-alikes.
#include <gtest/gtest.h>

#include "opener_policy.h"

namespace {

using quillbin::allowed_url;

struct Case {
  const char* url;
  const char* opened;  // nullptr: refused
};

void expect_cases(const char* build_api, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto result = allowed_url(c.url, build_api);
    if (c.opened) {
      ASSERT_TRUE(result.has_value()) << build_api << " should allow " << c.url;
      EXPECT_EQ(*result, c.opened) << c.url;
    } else {
      EXPECT_FALSE(result.has_value())
          << build_api << " should refuse " << c.url << " (opened " << *result << ")";
    }
  }
}

TEST(OpenerPolicy, LocalServicePattern) {
  expect_cases("https://api.quillbin.example",
               {
                   {"http://localhost:8790/x", "http://localhost:8790/x"},
                   {"http://localhost:8790/", "http://localhost:8790/"},
                   {"http://localhost:8790", "http://localhost:8790/"},
                   {"HTTP://LocalHost:8790/Shelf?a=1#top", "http://localhost:8790/Shelf?a=1#top"},
                   {"http://localhost:08790/x", "http://localhost:8790/x"},
                   {"http://localhost:8790/a/../../etc/x",
                    "http://localhost:8790/etc/x"},  // still on that origin
                   // user info: the host a browser goes to is after the "@"
                   {"http://localhost:8790@evil.example/", nullptr},
                   {"http://user:pw@localhost:8790/", nullptr},
                   {"http://@localhost:8790/", nullptr},
                   // other hosts sharing a prefix, other ports, other schemes
                   {"http://localhost.evil.example:8790/", nullptr},
                   {"http://localhost:8790.evil.example/", nullptr},
                   {"http://localhostx:8790/", nullptr},
                   {"http://localhost./", nullptr},
                   {"http://localhost:87901/", nullptr},
                   {"http://localhost:8791/", nullptr},
                   {"http://localhost/", nullptr},
                   {"http://localhost:99999/", nullptr},
                   {"http://localhost:/", nullptr},
                   {"https://localhost:8790/", nullptr},
                   {"ws://localhost:8790/", nullptr},
                   {"http://127.0.0.1:8790/", nullptr},
                   {"http://[::1]:8790/", nullptr},
                   {"http://%6cocalhost:8790/", nullptr},
                   // spellings a parser may read differently
                   {"http://localhost:8790\\@evil.example/", nullptr},
                   {"http:\\\\localhost:8790/", nullptr},
                   {"http:localhost:8790/", nullptr},
                   {"http:/localhost:8790/", nullptr},
                   {"http:///localhost:8790/", nullptr},
                   {" http://localhost:8790/", nullptr},
                   {"http://localhost:8790/\n", nullptr},
                   {"http://local\thost:8790/", nullptr},
                   {"http://localhost:8790/a b", nullptr},
                   {"http://localhost:8790/%zz", nullptr},
                   {"javascript:alert(1)//http://localhost:8790/", nullptr},
                   {"data:text/html,http://localhost:8790/", nullptr},
                   {"file:///etc/passwd", nullptr},
                   {"", nullptr},
               });
}

TEST(OpenerPolicy, ServiceBaseAddressWithAPath) {
  expect_cases(
      "https://api.quillbin.example/v",
      {
          {"https://api.quillbin.example/v/share/c_1", "https://api.quillbin.example/v/share/c_1"},
          {"https://api.quillbin.example:443/v/x", "https://api.quillbin.example/v/x"},
          {"https://API.Quillbin.Example/v/x", "https://api.quillbin.example/v/x"},
          {"https://api.quillbin.example/v/", "https://api.quillbin.example/v/"},
          {"https://api.quillbin.example/v/a/./b/../c", "https://api.quillbin.example/v/a/c"},
          {"https://api.quillbin.example/v/a/..", "https://api.quillbin.example/v/"},
          {"https://api.quillbin.example/v/x?next=%2Fadmin",
           "https://api.quillbin.example/v/x?next=%2Fadmin"},
          // "/*" after the base: the base itself and paths merely sharing its prefix are outside
          {"https://api.quillbin.example/v", nullptr},
          {"https://api.quillbin.example/vx/", nullptr},
          {"https://api.quillbin.example/", nullptr},
          // dot segments leaving the base path, also percent-encoded, and encoded slashes
          {"https://api.quillbin.example/v/../admin", nullptr},
          {"https://api.quillbin.example/v/%2e%2e/admin", nullptr},
          {"https://api.quillbin.example/v/%2E./admin", nullptr},
          {"https://api.quillbin.example/v/.%2e/admin", nullptr},
          {"https://api.quillbin.example/v/..%2fadmin", nullptr},
          {"https://api.quillbin.example/v/x%5c..%5c..%5cadmin", nullptr},
          // host, port and scheme
          {"https://api.quillbin.example.evil.example/v/x", nullptr},
          {"https://evil.example/https://api.quillbin.example/v/x", nullptr},
          {"https://api.quillbin.example:444/v/x", nullptr},
          {"http://api.quillbin.example/v/x", nullptr},
          {"https://api.quillbin.example@evil.example/v/x", nullptr},
          // the local pattern holds for every build
          {"http://localhost:8790/v/x", "http://localhost:8790/v/x"},
      });
}

TEST(OpenerPolicy, RefusalNamesTheUrl) {
  EXPECT_EQ(quillbin::not_allowed_to_open("https://evil.example/x"),
            "Not allowed to open url https://evil.example/x");
}

}  // namespace
