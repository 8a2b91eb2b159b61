#include <gtest/gtest.h>

#include "server/web/access/SameOrigin.h"

namespace web::access {
namespace {

struct Case {
  const char* origin;
  const char* host;
  bool isSame;
};

TEST(SameOrigin, ComparesNameAndPortButNotTheScheme) {
  const Case cases[] = {
      {"http://house.local:8080", "house.local:8080", true},
      {"http://HOUSE.local:8080", "house.LOCAL:8080", true},
      {"https://house.local:8080", "house.local:8080", true},  // TLS ended by a proxy
      {"http://house.local", "house.local", true},
      {"http://house.local", "house.local:80", true},
      {"http://house.local:80", "house.local", true},
      {"https://house.local", "house.local", true},
      {"https://house.local", "house.local:443", true},
      {"http://house.local:", "house.local", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://[::1]", "[::1]", true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},

      {"http://evil.example:8080", "house.local:8080", false},
      {"http://house.local:8081", "house.local:8080", false},
      {"http://house.local", "house.local:8080", false},
      {"http://house.local:8080", "house.local", false},
      {"https://house.local", "house.local:80", false},
      {"http://127.0.0.2:8080", "127.0.0.1:8080", false},
      {"http://[::2]:8080", "[::1]:8080", false},
      {"http://house.local.evil.example", "house.local", false},
      {"http://house.local:8080@evil.example", "house.local:8080", false},
      {"null", "house.local:8080", false},
      {"", "house.local:8080", false},
      {"file://house.local", "house.local", false},
      {"house.local:8080", "house.local:8080", false},
      {"http://house.local:8080", "", false},
      {"http://", "", false},
      {"http://house.local:65616", "house.local:80", false},
      {"http://house.local:8o", "house.local:8o", false},
      {"http://[::1", "[::1", false},
      {"http://house.local/page", "house.local", false},
  };
  for (const auto& [origin, host, isSame] : cases)
    EXPECT_EQ(isSameOrigin(origin, host), isSame) << origin << " for " << host;
}

}  // namespace
}  // namespace web::access
