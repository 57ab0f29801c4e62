/*
 * Tests the HTTP command module in two layers: URL rules checked against tables of literal cases,
 * and fetches through a test host against two local echo servers. url_allowed, same_origin and
 * redirect_allowed are called directly, so those cases make no request. The HttpFetch fixture
 * registers the commands, POSTs a fixed JSON body, and rebuilds what the final server echoed from
 * the http-chunk events tagged with its request id. Redirects come from the echo server's
 * /redirect endpoint, and the two servers listen on different ports, so they count as two origins.
 */
#include "commands/http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "../support/python_server.hpp"
#include "../support/test_host.hpp"
#include "os/base64.hpp"

namespace {

using test_support::TestHost;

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

TEST(HttpRedirects, OriginIsSchemeHostAndPort) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example.org/v1/chat", "https://api.example.org/other?x=1", true},
      {"https://API.example.org/", "https://api.example.org:443/", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"https://api.example.org/", "http://api.example.org/", false},
      {"https://api.example.org/", "https://evil.example.org/", false},
      {"https://api.example.org/", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Address literals only: the rule is decided on resolved addresses, no request is made.
TEST(HttpRedirects, ChainThatPassedAPublicHostNeverReachesAPrivateOne) {
  const struct {
    const char* from;
    const char* to;
    bool passed_public_before;
    bool allowed;
  } cases[] = {
      {"https://93.184.216.34/", "http://127.0.0.1:11434/", false, false},
      {"https://93.184.216.34/", "https://[::1]/", false, false},
      {"https://93.184.216.34/", "https://192.168.1.10/", false, false},
      {"https://93.184.216.34/", "https://1.1.1.1/", false, true},
      {"http://127.0.0.1:1/", "http://127.0.0.1:2/", false, true},
      {"http://127.0.0.1:1/", "http://127.0.0.1:2/", true, false},
      {"http://localhost:1/", "https://1.1.1.1/", false, true},
  };
  for (const auto& c : cases) {
    // A mutable local is handed over because the call may update the chain state; the const table
    // row stays as written for the next case.
    bool passed = c.passed_public_before;
    EXPECT_EQ(http::redirect_allowed(c.from, c.to, passed), c.allowed) << c.from << " → " << c.to;
  }
}

class HttpFetch : public ::testing::Test {
 protected:
  // Both echo servers must have bound a port before any URL is built from them; the assertions
  // here stop the test otherwise.
  void SetUp() override {
    http::register_commands(t.host);
    ASSERT_GT(first.port(), 0);
    ASSERT_GT(second.port(), 0);
  }

  // POSTs through the host and returns what the final server received.
  Json fetch(const std::string& url, const Json& headers, const Json& secret_headers = nullptr) {
    // Each request gets a fresh id (req1, req2, …), so chunks from earlier fetches in the same
    // test never join this body.
    std::string id = "req" + std::to_string(++count);
    Json args{{"requestId", id},
              {"url", url},
              {"method", "POST"},
              {"headers", headers},
              {"body", base64::encode(std::string_view("{\"q\":1}"))}};
    // secretHeaders is sent only when given, so the default null exercises the case where no
    // header is marked.
    if (!secret_headers.is_null()) args["secretHeaders"] = secret_headers;
    Outcome head = t.call("http.fetch", args);
    EXPECT_TRUE(head.ok) << head.error;
    if (!head.ok) return nullptr;
    // The head answers once the status is known; the body then arrives as http-chunk events, so
    // the wait for http-end comes before they are collected.
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_TRUE(t.events.wait_for("http-end", "requestId", id));
    std::string body;
    for (const auto& chunk : t.events.payloads("http-chunk")) {
      // Chunks are base64, are joined in recording order, and are parsed with exceptions turned
      // off, so a malformed reply yields a non-object instead of throwing.
      if (chunk["requestId"] == id) body += *base64::decode(chunk["data"].get<std::string>());
    }
    return Json::parse(body, nullptr, false);
  }

  // Builds a URL on from's /redirect endpoint that answers with the given status and points at to.
  // libcurl percent-escapes the target so that its own ? and & stay inside the query value.
  static std::string redirect(const PythonServer& from, int status, const std::string& to) {
    char* escaped = curl_easy_escape(nullptr, to.c_str(), static_cast<int>(to.size()));
    std::string url = from.url("/redirect?status=" + std::to_string(status) + "&to=" + escaped);
    curl_free(escaped);
    return url;
  }

  TestHost t;
  // Two servers on separate ports form the two origins the cross-origin tests rely on.
  PythonServer first{"echo_server.py"};
  PythonServer second{"echo_server.py"};
  int count = 0;
};

// The key reaches the server it was meant for; a hop to another origin (another port)
// loses the credentials and the headers the caller marked secret, and keeps the rest.
TEST_F(HttpFetch, RedirectToAnotherOriginDropsCredentialsAndMarkedHeaders) {
  Json headers{{"authorization", "Bearer sk-secret"},
               {"Cookie", "session=1"},
               {"x-api-key", "sk-custom"},
               {"x-title", "Skerrow"},
               {"content-type", "application/json"}};
  // The marked name X-Api-Key differs in case from the header sent as x-api-key, so marking must
  // ignore case.
  Json direct = fetch(first.url("/echo"), headers, {"X-Api-Key"});
  EXPECT_EQ(direct["headers"]["authorization"], "Bearer sk-secret");
  EXPECT_EQ(direct["headers"]["x-api-key"], "sk-custom");

  // A 307 must keep the method and body, so the echoed method and body are checked along with
  // which headers survived.
  Json across = fetch(redirect(first, 307, second.url("/echo")), headers, {"X-Api-Key"});
  EXPECT_EQ(across["method"], "POST");
  EXPECT_EQ(across["body"], "{\"q\":1}");
  EXPECT_FALSE(across["headers"].contains("authorization")) << across.dump();
  EXPECT_FALSE(across["headers"].contains("cookie")) << across.dump();
  EXPECT_FALSE(across["headers"].contains("x-api-key")) << across.dump();
  EXPECT_EQ(across["headers"]["x-title"], "Skerrow");

  // Unmarked, a custom header goes on; the credentials never do.
  Json unmarked = fetch(redirect(first, 308, second.url("/echo")), headers);
  EXPECT_EQ(unmarked["headers"]["x-api-key"], "sk-custom");
  EXPECT_FALSE(unmarked["headers"].contains("authorization"));
}

// Same scheme, host and port with only a different path: every header, marked or not, reaches the
// target.
TEST_F(HttpFetch, RedirectWithinTheOriginKeepsEveryHeader) {
  Json headers{{"authorization", "Bearer sk-secret"}, {"x-api-key", "sk-custom"}};
  Json same = fetch(redirect(first, 307, first.url("/echo")), headers, {"x-api-key"});
  EXPECT_EQ(same["headers"]["authorization"], "Bearer sk-secret");
  EXPECT_EQ(same["headers"]["x-api-key"], "sk-custom");
}

}  // namespace
