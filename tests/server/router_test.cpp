// Routing: parameters decoded, the rest of a file path kept as sent, methods told apart.
#include <gtest/gtest.h>

#include "net/responses.h"
#include "router.h"

namespace qb {
namespace {

// Covers a fixed path, a parameter inside a path, a parameter holding an escaped key, and a file
// route whose {*file} takes the rest of the path.
TEST(Router, MatchesPatternsAndDecodesParameters) {
  Router router;
  auto ok = [](RequestContext&) { return json_response(200, {}); };
  router.add("GET", "/v1/cartridges", Callers::kAnyDevice, ok);
  router.add("POST", "/v1/cartridges/{id}/open", Callers::kAnyDevice, ok);
  router.add("DELETE", "/v1/devices/{key}", Callers::kAnyDevice, ok);
  router.add("GET", "/f/{token}/{*file}", Callers::kAnyone, ok);

  struct Case {
    std::string method, path, pattern;
    std::map<std::string, std::string> params;
  };
  // Parameters are percent-decoded (%3A becomes ':'), but the file remainder keeps %20 as sent,
  // and "/f/tok/" gives an empty file.
  std::vector<Case> cases = {
      {"GET", "/v1/cartridges", "/v1/cartridges", {}},
      {"POST", "/v1/cartridges/c_1/open", "/v1/cartridges/{id}/open", {{"id", "c_1"}}},
      {"DELETE", "/v1/devices/ed25519%3Aab-_", "/v1/devices/{key}", {{"key", "ed25519:ab-_"}}},
      {"GET",
       "/f/tok/index.html",
       "/f/{token}/{*file}",
       {{"token", "tok"}, {"file", "index.html"}}},
      {"GET",
       "/f/tok/demo/a%20b.js",
       "/f/{token}/{*file}",
       {{"token", "tok"}, {"file", "demo/a%20b.js"}}},
      {"GET", "/f/tok/", "/f/{token}/{*file}", {{"token", "tok"}, {"file", ""}}},
  };
  for (const auto& c : cases) {
    RouteMatch m = router.match(c.method, c.path);
    ASSERT_TRUE(m.route) << c.path;
    EXPECT_EQ(m.route->pattern, c.pattern) << c.path;
    EXPECT_EQ(m.params, c.params) << c.path;
  }

  // No match for a trailing slash, too few or too many segments, an empty parameter, the bad
  // escape %zz, or an empty path.
  for (const char* missing : {"/v1/cartridges/", "/v1/cartridges/c_1", "/v1/cartridges/c_1/open/x",
                              "/f/tok", "/v1/devices/%zz", "/v1/devices/", ""}) {
    RouteMatch m = router.match("POST", missing);
    EXPECT_FALSE(m.route) << missing;
  }
  RouteMatch wrong = router.match("DELETE", "/v1/cartridges");
  EXPECT_FALSE(wrong.route);
  // same_path reports that the path matched a route under another method.
  EXPECT_TRUE(wrong.same_path);
}

}  // namespace
}  // namespace qb
