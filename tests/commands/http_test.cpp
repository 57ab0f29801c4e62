#include "commands/http.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HttpScope, HttpsAnywhereHttpOnlyOnLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.groq.com/openai/v1/chat/completions", true},
      {"https://example.org:8443/x?y=1", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"http://localhost:11434/api/version", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1:1234/v1/models", true},
      {"http://127.0.0.1/", true},
      {"http://example.org/", false},
      {"http://192.168.1.10:11434/", false},
      {"http://127.0.0.2/", false},
      {"http://[::1]:11434/", false},
      {"http://localhost.evil.com/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"http://127.0.0.1@evil.com/", false},
      {"http://localhost:80@evil.com/", false},
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"ws://localhost/", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
