// The identifier that names the program to the desktop, from the service's address.
#include <gtest/gtest.h>

#include "product.h"

namespace {

TEST(Product, IdentifierIsTheServiceDomainReversedThenShell) {
  struct Case {
    const char* api;
    const char* identifier;
  } cases[] = {
      {"https://api.quillbin.example", "example.quillbin.api.shell"},
      {"https://Quillbin.Example:8443/v1", "example.quillbin.shell"},
      {"http://localhost:8790", "localhost.shell"},
      {"https://user@my-host.example", "example.my-host.shell"},
      {"http://127.0.0.1:8790", "_1._0._0._127.shell"},  // elements can't start with a digit
      {"https://x.example.", "example.x.shell"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillbin::application_identifier(c.api), c.identifier) << c.api;
}

}  // namespace
