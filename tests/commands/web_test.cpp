/*
 * Tests the web commands: the pure text helpers (percent-encoding, unwrapping search result links,
 * estimating HTML nesting), the web client's private-address classifier, search and fetch against
 * a local Python test server, and screenshot capture. The WebCommands fixture starts one server
 * for the whole suite and registers the commands into a new registry for each test, so calls
 * through it go through argument parsing and error mapping. Other tests call search, fetch,
 * screenshot or web_client::get directly with their own options. Screenshots use either a Chromium
 * found on PATH or FakeBrowser, a script that records its arguments and writes a prepared PNG to
 * the --screenshot path.
 */
#include "commands/web.hpp"

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "../support/call.hpp"
#include "../support/picture.hpp"
#include "../support/python_server.hpp"
#include "os/html.hpp"
#include "os/image.hpp"
#include "os/web_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Pure parts: encoding, link unwrapping, address classes.

TEST(WebText, PercentEncodingKeepsOnlyUnreservedAscii) {
  // Letters, digits and - . _ ~ pass unchanged; every other byte, including each byte of a UTF-8
  // sequence, becomes %XX in uppercase hex. For example ê is the two bytes C3 AA.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b"},
      {"crêpe & co/100%+?=#", "cr%C3%AApe%20%26%20co%2F100%25%2B%3F%3D%23"},
      {"", ""},
      {"\xff", "%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(web_commands::percent_encode(c.in), c.out) << c.in;
}

TEST(WebText, ResultLinksAreUnwrapped) {
  // A uddg query parameter is percent-decoded into the target, // gets an https: prefix, bytes
  // that are not valid UTF-8 become U+FFFD, and a % without two hex digits is kept as is. Anything
  // else comes back unchanged.
  const struct {
    const char* href;
    const char* address;
  } cases[] = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fex.org%2Fa%3Fb%3D1&rut=x", "https://ex.org/a?b=1"},
      {"/l/?kh=-1&uddg=https%3A%2F%2Fex.org%2F%C3%A9t%C3%A9", "https://ex.org/été"},
      {"https://a.example/?uddg=", ""},                   // empty target: the result is dropped later
      {"/l/?uddg=%FF%E9t%C3%A9", "\uFFFD\uFFFDt\u00e9"},  // invalid bytes replaced
      {"/l/?uddg=50%", "50%"},                            // a lone % stays
      {"//www.example.org/page", "https://www.example.org/page"},
      {"https://example.org/x", "https://example.org/x"},
      {"/relative", "/relative"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(web_commands::result_address(c.href), c.address) << c.href;
}

// Boundary pairs pin each range: 172.16/12 (172.15 and 172.32 public), 100.64/10 (100.63 and
// 100.128 public) and 198.18/15. IPv6 forms that embed an IPv4 address (mapped, compatible,
// translated, NAT64, 6to4) are judged by that address, so 2002:808:808::1 is public like 8.8.8.8.
TEST(WebClient, PrivateAddressClasses) {
  const struct {
    const char* address;
    bool is_private;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.200.1.1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.1.10", true},
      {"169.254.169.254", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"8.8.8.8", false},
      {"1.1.1.1", false},
      {"100.64.0.1", true},  // shared address space
      {"100.127.255.254", true},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"198.18.0.1", true},  // benchmarking
      {"198.19.255.255", true},
      {"198.17.255.255", false},
      {"198.20.0.1", false},
      {"192.0.0.8", true},  // protocol assignments
      {"192.0.2.1", true},  // documentation
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"192.0.3.1", false},
      {"192.88.99.1", true},  // 6to4 relay anycast
      {"224.0.0.1", true},    // multicast
      {"239.255.255.250", true},
      {"240.0.0.1", true},  // reserved
      {"255.255.255.255", true},
      {"223.255.255.255", false},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fd12:3456::1", true},
      {"fc00::1", true},
      {"fec0::1", true},
      {"ff02::1", true},  // multicast
      {"ff0e::1", true},
      {"100::1", true},  // discard
      {"64:ff9b:1::1", true},
      {"2001:db8::1", true},  // documentation
      {"2001:db8:ffff::1", true},
      {"3fff::1", true},
      {"2001::1", true},  // Teredo and other protocol assignments
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.0.1", true},
      {"::ffff:100.64.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", true},  // IPv4-compatible
      {"::10.0.0.1", true},
      {"::8.8.8.8", false},
      {"::ffff:0:10.0.0.1", true},  // IPv4-translated
      {"::ffff:0:8.8.8.8", false},
      {"64:ff9b::127.0.0.1", true},  // NAT64: the embedded address decides
      {"64:ff9b::10.1.1.1", true},
      {"64:ff9b::169.254.169.254", true},
      {"64:ff9b::8.8.8.8", false},
      {"2002:7f00:1::1", true},    // 6to4 of 127.0.0.1
      {"2002:c0a8:101::1", true},  // 6to4 of 192.168.1.1
      {"2002:a9fe:a9fe::1", true},
      {"2002:808:808::1", false},  // 6to4 of 8.8.8.8
      {"2001:4860:4860::8888", false},
      {"2606:4700::1111", false},
      {"2a00:1450:4007::1", false},
  };
  for (const auto& c : cases) {
    // Zeroed storage leaves port, flow info and scope at zero, so only family and address differ
    // between cases.
    sockaddr_storage storage{};
    if (std::string(c.address).find(':') != std::string::npos) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
      a6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &a6->sin6_addr), 1) << c.address;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
      a4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &a4->sin_addr), 1) << c.address;
    }
    EXPECT_EQ(web_client::is_private_address(reinterpret_cast<sockaddr*>(&storage)), c.is_private) << c.address;
  }
}

// Cases: tag names match in any case, void elements and tags whose end may be omitted add nothing,
// script and style content is not read as tags, comments are skipped, and a < not starting a tag
// is text. A div opened with /> still counts, while inside svg /> closes the element: svg, then g,
// gives 2.
TEST(WebText, NestingEstimateFromTags) {
  const struct {
    std::string page;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"<div><div></div></div><div></div>", 2},
      {"<DIV><Div class=x><span>t</span>", 3},
      {"<p>a<p>b<p>c<li>d<li>e<td>f", 0},  // end tags that may be left out
      {"<br><img src=x><hr/><input>", 0},
      {"<div/><div/><div/>", 3},  // "/>" means nothing to a div
      {"<svg><path/><path/><g><circle/></g></svg><div>", 2},
      {"<script>'<div><div><div>'</script><style>b<i></STYLE>", 1},
      {"<!-- <div><div> --><div>", 1},
      {"a < b and c <3 d </ e", 0},
      {std::string(100000, 'x'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(html::estimated_nesting(c.page), c.depth) << c.page.substr(0, 80);
}

// Whole copies are appended until the size is reached, so the result may pass bytes by less than
// one piece.
std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Hostile nesting is refused at once, and pages nested as deep as real ones are read
// without recursion; either way the parse ends and its memory stays bounded.
TEST(WebText, DeepNestingIsRefusedOrReadWithoutRecursion) {
  // Every page from 100 KB to 8 MB of one repeated opening tag must be refused with TooComplex by
  // both the article reader and the result parser.
  for (size_t kb : {100, 500, 2048, 8192}) {
    for (std::string_view tag : {"<div>", "<span>", "<blockquote>", "<table><tr><td>", "<div/>"}) {
      std::string page = "<title>T</title><body>" + repeated(tag, kb * 1024) + "<p>Jamais lu.</p>";
      EXPECT_THROW(web_commands::readable_text(page), html::TooComplex) << tag << " " << kb << " KB";
      EXPECT_THROW(web_commands::parse_results(page, 20), html::TooComplex) << tag << " " << kb << " KB";
    }
  }
  // 2000 × 5 = 10000 nested divs, then 4000 paragraphs so the text is long enough; the page must
  // parse, and the text starts at the deepest paragraph.
  std::string deep = "<title>Profond</title><body>" + repeated("<div>", 2000 * 5) + "<p>Au fond.</p>" +
                     repeated("<p>Un paragraphe de plus, pour passer le seuil du texte court.</p>", 4000);
  Json page = web_commands::readable_text(deep);
  EXPECT_EQ(page["title"], "Profond");
  EXPECT_EQ(page["text"].get<std::string>().rfind("Au fond.\n\nUn paragraphe de plus", 0), 0u);
  // 24000 opening and 26000 closing blockquotes; the extra closing tags must not break the parse.
  std::string quotes = repeated("<blockquote>", 2000 * 12) + "citée" + repeated("</blockquote>", 2000 * 13);
  EXPECT_EQ(web_commands::readable_text(quotes)["text"], "citée");  // short: the whole root
}

// ---------------------------------------------------------------------------------------
// Commands against a real local web server.

class WebCommands : public ::testing::Test {
 protected:
  // One server serves the whole suite; it is deleted and the pointer cleared once all its tests
  // have run.
  static void SetUpTestSuite() { server_ = new PythonServer("web_server.py"); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A port of 0 or less means the server never started, and every test in the suite fails here.
    ASSERT_GT(server_->port(), 0) << "the local web server did not start";
    // web_search reads results from the server's /html/ page instead of a public engine.
    options_.search_endpoint = server_->url("/html/");
    web_commands::register_commands(host_, options_);
  }
  static std::string url(const std::string& path) { return server_->url(path); }
  // Goes through the registry, so argument checks and error messages are those a real caller sees.
  Outcome call(const std::string& name, const Json& args) { return call_command(registry_, name, args); }
  Json search_at(const std::string& endpoint, const std::string& query, uint64_t limit) {
    web_commands::Options o;
    o.search_endpoint = url(endpoint);
    return web_commands::search(query, limit, o);
  }

  static PythonServer* server_;
  Runtime runtime_;
  Registry registry_{runtime_};
  // Discards every event; these tests only look at returned values and errors.
  struct NoEvents : EventSink {
    void emit(const std::string&, Json) override {}
  } events_;
  // Declared after runtime_, registry_ and events_, so everything it takes a reference to is
  // already built.
  HostServices host_{registry_, events_, runtime_, nullptr};
  web_commands::Options options_;
};
PythonServer* WebCommands::server_ = nullptr;

TEST_F(WebCommands, SearchReadsResultsSkippingAdsAndLinklessEntries) {
  // Ads and entries without a link are left out, links are unwrapped, and a link with invalid
  // bytes keeps its replacement characters.
  Outcome o = call("web_search", Json{{"query", "crêpe recette"}, {"limit", 10}});
  ASSERT_TRUE(o.ok) << o.error;
  Json expected = Json::array({
      Json{{"title", "Crêpe — Wikipédia"},
           {"url", "https://fr.wikipedia.org/wiki/Crêpe?a=1&b=2"},
           {"snippet", "La crêpe est un mets composé d'une fine couche de pâte."}},
      Json{{"title", "Pâte à crêpes : la recette"},
           {"url", "https://www.marmiton.org/recettes/crepes.aspx"},
           {"snippet", ""}},
      Json{{"title", "Crêpes faciles"},
           {"url", "https://www.cuisineaz.com/recettes/crepes-faciles.aspx"},
           {"snippet", "Une recette simple."}},
      Json{{"title", "Octets invalides"}, {"url", "\uFFFD\uFFFDt\u00e9"}, {"snippet", ""}},
  });
  EXPECT_EQ(o.value, expected);
  // The serialised object starts with "title", so fields keep the order they were inserted in
  // rather than being sorted.
  EXPECT_EQ(o.value[0].dump().substr(0, 8), R"({"title")");  // field order: title, url, snippet
}

TEST_F(WebCommands, SearchLimitCountsZeroAsOneAndStopsAtTwenty) {
  const struct {
    uint64_t limit;
    size_t count;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {20, 20}, {25, 20}, {50, 20}};
  for (const auto& c : cases) {
    Json results = search_at("/many/", "x", c.limit);
    ASSERT_EQ(results.size(), c.count) << c.limit;
    EXPECT_EQ(results[0]["title"], "Résultat 0");
    EXPECT_EQ(results.back()["url"], "https://example.org/" + std::to_string(c.count - 1));
  }
  // The /html/ page has four results; a limit of 2 keeps the first two.
  EXPECT_EQ(search_at("/html/", "x", 2).size(), 2u);
}

TEST_F(WebCommands, SearchSendsTheEncodedQueryWithBrowserHeaders) {
  // The /echo/ page puts the query string it received in the title and the User-Agent and
  // Accept-Language headers in the snippet.
  Json results = search_at("/echo/", "crêpe & co/100%", 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["title"], "q=cr%C3%AApe%20%26%20co%2F100%25");
  EXPECT_EQ(results[0]["snippet"], std::string(web_client::kUserAgent) + " | fr-FR,fr;q=0.9,en;q=0.8");
}

TEST_F(WebCommands, SearchDecodesTheDeclaredCharsetAndIgnoresTheStatus) {
  // The page declares its Latin-1 charset, so the title comes back as UTF-8 text.
  Json latin = search_at("/latin1-search/", "café", 5);
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0]["title"], "Café crème");
  EXPECT_EQ(latin[0]["url"], "/x");
  // A 503 page is read like any other.
  EXPECT_EQ(search_at("/error-search/", "x", 10).size(), 4u);
  // A page without the expected layout has no results.
  EXPECT_EQ(search_at("/json", "x", 10), Json::array());
}

TEST_F(WebCommands, SearchFailuresAndBadArguments) {
  web_commands::Options o;
  // Port 1 on loopback has no listener; the error must name the address that failed.
  o.search_endpoint = "http://127.0.0.1:1/html/";
  try {
    web_commands::search("x", 5, o);
    ADD_FAILURE() << "a closed port must fail";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
  // A missing limit gives the registry's standard message; a negative limit and a non-string query
  // are also rejected.
  EXPECT_EQ(call("web_search", Json{{"query", "x"}}).error, "argument manquant « limit » pour la commande web_search");
  EXPECT_FALSE(call("web_search", Json{{"query", "x"}, {"limit", -1}}).ok);
  EXPECT_FALSE(call("web_search", Json{{"query", 3}, {"limit", 1}}).ok);
}

// A long article: block tags with their prefixes, nothing twice, nothing dropped read.
TEST_F(WebCommands, FetchTurnsAnArticleIntoReadableText) {
  // allowPrivate is needed because the test server listens on 127.0.0.1.
  Outcome o = call("web_fetch", Json{{"url", url("/article-long")}, {"allowPrivate", true}});
  ASSERT_TRUE(o.ok) << o.error;
  // Headings become one # per level, list items -, quotes >, preformatted text a fenced block, and
  // each block is followed by one blank line.
  const std::string text =
      "# La crêpe bretonne\n\n"
      "La crêpe est une fine galette de pâte cuite sur une bilig.\n\n"
      "## Ingrédients\n\n"
      "- 250 g de farine\n\n"
      "- 4 œufs\n\n"
      "- un demi-litre de lait\n\n"
      "### Astuce\n\n"
      "#### Quatre\n\n"
      "#### Cinq\n\n"
      "#### Six\n\n"
      "> Laisser reposer une heure.au frais\n\n"
      "```\nfor (i = 0; i < 3; i++) {\n    retourner();\n}\n```\n\n"
      "Temps\n\n"
      "2 min\n\n"
      "Bilig\n\n"
      "Plaque de fonte.\n\n"
      "Une crêpe dorée.";
  EXPECT_EQ(o.value, (Json{{"url", url("/article-long")}, {"title", "La crêpe bretonne"}, {"text", text}}));
}

TEST_F(WebCommands, FetchVariousPages) {
  const struct {
    const char* path;
    const char* title;  // nullptr: the requested address
    const char* text;
  } cases[] = {
      // Fewer than 200 bytes in blocks: the whole root, dropped parts included.
      {"/article-short", "Brève", "Texte hors des blocs, réparti sur des div. Court. Navigation incluse"},
      // No article: main; no title: the address.
      {"/no-title", nullptr,
       "Contenu principal sans titre de page, assez long pour ne pas être remplacé par le texte complet de la "
       "racine : il faut dépasser deux cents octets de texte, ce qui demande une phrase un peu bavarde comme "
       "celle-ci, voilà."},
      {"/json", nullptr, R"({"name": "Skerrow", "items": [1, 2]})"},
      {"/plain-markup", "Caché", "Dans du texte brut."},
      {"/plain", nullptr, "Bonjour <b> tout le monde"},
      {"/odd-type", nullptr, "a &amp; b"},  // read as HTML it would be "a & b"
      {"/latin1-declared", "Café", "Déjà vu"},
      {"/latin1-undeclared", "Caf\uFFFD", "D\uFFFDj\uFFFD vu"},
      {"/redirect/8", "Fin", "Arrivé au bout."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json page = web_commands::fetch(url(c.path), true);
    // /redirect/8 goes through eight hops and ends at /redirect/0, which is the reported address.
    std::string final_url = std::string(c.path) == "/redirect/8" ? url("/redirect/0") : url(c.path);
    EXPECT_EQ(page, (Json{{"url", final_url}, {"title", c.title ? c.title : url(c.path)}, {"text", c.text}}));
  }
}

TEST_F(WebCommands, HostilyNestedPagesFailWithAClearError) {
  // Each query asks the server for a hostile nested page; fetch and search must both end with the
  // same short message.
  for (const char* page : {"/nested?div-500", "/nested?span-2048", "/nested?table-500", "/nested?selfclosed-500"}) {
    Outcome fetched = call("web_fetch", Json{{"url", url(page)}, {"allowPrivate", true}});
    EXPECT_FALSE(fetched.ok) << page;
    EXPECT_EQ(fetched.error, "Page trop complexe à analyser.") << page;
    try {
      search_at(page, "x", 5);
      ADD_FAILURE() << page << ": search gave results";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Page trop complexe à analyser.") << page;
    }
  }
  // A normally nested page from the same route still reads.
  Json page = web_commands::fetch(url("/nested?ok-0"), true);
  EXPECT_EQ(page["title"], "Imbrication");
  EXPECT_EQ(page["text"], "Au fond de la page.");
}

TEST_F(WebCommands, FetchSizesAndErrors) {
  // 8388608 bytes is 8 MiB, the same as kMaxPageBytes, and is accepted in full; one byte more is
  // refused.
  Json exact = web_commands::fetch(url("/size?8388608"), true);
  EXPECT_EQ(exact["text"].get<std::string>().size(), web_commands::kMaxPageBytes);
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {url("/size?8388609"), "Page trop volumineuse."},
      {url("/big-missing"), "HTTP 404 Not Found"},
      {url("/missing"), "HTTP 404 Not Found"},
      {url("/odd-status"), "HTTP 599 Strange Days"},
      {url("/redirect/9"), "Maximum (8) redirects followed"},
      {"ftp://127.0.0.1/", "Seules les URL http(s) sont prises en charge."},
      {"HTTP://127.0.0.1/", "Seules les URL http(s) sont prises en charge."},
      {"127.0.0.1/json", "Seules les URL http(s) sont prises en charge."},
  };
  for (const auto& c : cases) {
    Outcome o = call("web_fetch", Json{{"url", c.url}, {"allowPrivate", true}});
    EXPECT_FALSE(o.ok) << c.url;
    EXPECT_EQ(o.error, c.error) << c.url;
  }
  // A refused connection must name the host in its error.
  Outcome closed = call("web_fetch", Json{{"url", "http://127.0.0.1:1/"}, {"allowPrivate", true}});
  EXPECT_FALSE(closed.ok);
  EXPECT_NE(closed.error.find("127.0.0.1"), std::string::npos) << closed.error;
}

// The time limit covers the whole request: a slow answer, and a chain of slow redirects.
TEST_F(WebCommands, ClientTimeLimitCoversRedirects) {
  // Each case has a 1500 ms limit: /stall answers slowly, /stall-hop chains slow redirects. Both
  // must time out, so the limit covers the whole request and not each hop.
  for (const char* path : {"/stall", "/stall-hop"}) {
    web_client::Request request;
    request.url = url(path);
    request.allow_private = true;
    request.timeout = 1500ms;
    try {
      web_client::get(request);
      ADD_FAILURE() << path << " should time out";
    } catch (const web_client::Error& e) {
      EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << path << ": " << e.what();
    }
  }
}

// Only allowPrivate true reaches a private address: absent, null and false all refuse, and
// localhost is refused by its name as well.
TEST_F(WebCommands, PrivateAddressesNeedPermission) {
  std::string local = "http://localhost:" + std::to_string(server_->port()) + "/json";
  const struct {
    Json args;
    std::string error;  // "" when the page is read
  } cases[] = {
      {Json{{"url", url("/json")}}, "Adresse réseau privée refusée : 127.0.0.1"},
      {Json{{"url", url("/json")}, {"allowPrivate", nullptr}}, "Adresse réseau privée refusée : 127.0.0.1"},
      {Json{{"url", url("/json")}, {"allowPrivate", false}}, "Adresse réseau privée refusée : 127.0.0.1"},
      {Json{{"url", local}}, "Adresse réseau privée refusée : localhost"},
      {Json{{"url", url("/json")}, {"allowPrivate", true}}, ""},
      {Json{{"url", local}, {"allowPrivate", true}}, ""},
  };
  for (const auto& c : cases) {
    Outcome o = call("web_fetch", c.args);
    EXPECT_EQ(o.ok, c.error.empty()) << c.args.dump();
    EXPECT_EQ(o.error, c.error) << c.args.dump();
    if (o.ok) {
      EXPECT_EQ(o.value["text"], R"({"name": "Skerrow", "items": [1, 2]})");
    }
  }
  // A string where a boolean is expected is an argument error.
  EXPECT_FALSE(call("web_fetch", Json{{"url", url("/json")}, {"allowPrivate", "oui"}}).ok);
  // The screenshot command applies the same rule before starting any browser.
  EXPECT_EQ(call("web_screenshot", Json{{"url", url("/shot")}}).error, "Adresse réseau privée refusée : 127.0.0.1");
}

// Each hop of a redirect is checked: here 127.0.0.2 plays the private network.
TEST_F(WebCommands, RedirectToARefusedAddressIsRefused) {
  web_client::Request request;
  request.url = url("/to-second");
  request.refused = [](const sockaddr* a) {
    return a->sa_family == AF_INET && ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == 0x7F000002;
  };
  try {
    web_client::get(request);
    ADD_FAILURE() << "expected a refusal";
  } catch (const web_client::PrivateAddressRefused& e) {
    EXPECT_STREQ(e.what(), "Adresse réseau privée refusée : 127.0.0.2");
  }
  request.url = url("/redirect/2");  // same chain on the allowed address
  EXPECT_EQ(web_client::get(request).status, 200);
  // With allow_private set, the same redirect is followed through to 127.0.0.2.
  request.allow_private = true;
  request.url = url("/to-second");
  EXPECT_EQ(web_client::get(request).url, "http://127.0.0.2:" + std::to_string(server_->port()) + "/shot");
}

// ---------------------------------------------------------------------------------------
// Screenshots.

void expect_colour(const image::Picture& p, int x, int y, std::array<int, 3> rgb) {
  // Each channel may differ from the expected value by up to 16.
  auto got = p.rgb_at(x, y);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i], rgb[i], 16) << "at " << x << "," << y << " channel " << i;
  }
}

TEST_F(WebCommands, ScreenshotOfALocalPageWithChromium) {
  // find_browser takes a PATH-style list of folders.
  ASSERT_TRUE(web_commands::find_browser(std::getenv("PATH") ? std::getenv("PATH") : ""))
      << "no Chromium on PATH (scripts/bootstrap installs it)";
  Outcome o = call("web_screenshot", Json{{"url", url("/shot")}, {"allowPrivate", true}});
  ASSERT_TRUE(o.ok) << o.error;
  // The 1280×800 capture is scaled by 0.78125 to 1000×625.
  EXPECT_EQ(o.value["width"], 1000);
  EXPECT_EQ(o.value["height"], 625);
  image::Picture p = picture_of(o.value);
  ASSERT_EQ(p.width(), 1000);
  ASSERT_EQ(p.height(), 625);
  expect_colour(p, 100, 100, {200, 30, 60});    // red block, top left
  expect_colour(p, 900, 550, {20, 60, 220});    // blue block, bottom right
  expect_colour(p, 900, 100, {255, 255, 255});  // page background
}

// Without permission the browser goes through a filtering proxy: here 127.0.0.2 plays the
// private network and 127.0.0.1 the outside world.
TEST_F(WebCommands, ScreenshotKeepsTheBrowserOffRefusedAddresses) {
  web_commands::Options o;
  o.refused_address = [](const sockaddr* a) {
    return a->sa_family == AF_INET &&
           ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == 0x7F000002;  // 127.0.0.2
  };
  std::string second = "http://127.0.0.2:" + std::to_string(server_->port());

  // A picture the page loads from a refused address stays out.
  image::Picture filtered = picture_of(web_commands::screenshot(url("/mixed"), false, o));
  expect_colour(filtered, 100, 100, {200, 30, 60});
  expect_colour(filtered, 900, 550, {255, 255, 255});
  image::Picture allowed = picture_of(web_commands::screenshot(url("/mixed"), true, o));
  expect_colour(allowed, 900, 550, {40, 200, 80});

  // A redirect to a refused address never reaches it.
  try {
    web_commands::screenshot(url("/to-second"), false, o);
    ADD_FAILURE() << "expected a refusal";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Adresse réseau privée refusée : 127.0.0.2");
  }

  // A refused address asked for directly fails before any browser starts.
  try {
    web_commands::screenshot(second + "/shot", false, o);
    ADD_FAILURE() << "expected a refusal";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Adresse réseau privée refusée : 127.0.0.2");
  }
}

// A stand-in browser: a shell script named chromium in a folder of its own, which writes
// its arguments beside itself and then does what `body` says.
class FakeBrowser {
 public:
  // mkdtemp replaces XXXXXX in the buffer itself, which is why the string's writable data is
  // passed.
  explicit FakeBrowser(const std::string& body) {
    std::string pattern = (fs::temp_directory_path() / "fake-browser-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::ofstream script(dir_ / "chromium");
    // Writes each argument on its own line to args, then takes the value after --screenshot= into
    // $out for body to use.
    script << "#!/bin/sh\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string() << "'\n"
           << "for a in \"$@\"; do case \"$a\" in --screenshot=*) out=\"${a#--screenshot=}\";; esac; done\n"
           << body << "\n";
    script.close();
    chmod((dir_ / "chromium").c_str(), 0755);
  }
  ~FakeBrowser() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir() const { return dir_; }
  std::vector<std::string> args() const {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  web_commands::Options options(std::chrono::milliseconds limit = 25000ms) const {
    web_commands::Options o;
    // browser_path is a colon-separated list of folders searched for the browser; here it holds
    // only this script's folder.
    o.browser_path = dir_.string();
    o.browser_limit = limit;
    return o;
  }

 private:
  fs::path dir_;
};

// The fill value is RGBA, so every pixel has red 0x30, green 0xA0, blue 0x50 and full alpha.
std::string write_png(const fs::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x30A050FF);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path.string();
}

TEST(WebScreenshot, ArgumentsAndWorkFolder) {
  FakeBrowser fake("cp \"$(dirname \"$0\")/in.png\" \"$out\"");
  write_png(fake.dir() / "in.png", 1280, 800);
  Json shot = web_commands::screenshot("https://example.org/page?a=1", true, fake.options());
  EXPECT_EQ(shot["width"], 1000);
  EXPECT_EQ(shot["height"], 625);
  expect_colour(picture_of(shot), 500, 300, {0x30, 0xA0, 0x50});

  auto args = fake.args();
  // At least 12 arguments: nine fixed flags, the profile folder, the picture path and the URL,
  // which comes last.
  ASSERT_GE(args.size(), 12u);
  const std::vector<std::string> leading = {
      "--headless=new",       "--disable-gpu",          "--hide-scrollbars",
      "--mute-audio",         "--no-first-run",         "--no-default-browser-check",
      "--disable-extensions", "--window-size=1280,800", "--virtual-time-budget=6000"};
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 9), leading);
  ASSERT_EQ(args[9].rfind("--user-data-dir=", 0), 0u);
  ASSERT_EQ(args[10].rfind("--screenshot=", 0), 0u);
  // "--user-data-dir=" is 16 characters and "--screenshot=" 13, so these cut off the flag names.
  fs::path profile = args[9].substr(16), picture = args[10].substr(13);
  EXPECT_EQ(profile.filename(), "profile");
  EXPECT_EQ(picture.filename(), "page.png");
  EXPECT_EQ(profile.parent_path(), picture.parent_path());
  EXPECT_EQ(profile.parent_path().filename().string().rfind("tolva-shot-", 0), 0u);
  // The work folder holding profile and picture must be removed once the capture returns.
  EXPECT_FALSE(fs::exists(profile.parent_path())) << "work folder left behind";
  EXPECT_EQ(args.back(), "https://example.org/page?a=1");
  bool root = geteuid() == 0;
  // --no-sandbox must be present exactly when the tests run as root.
  EXPECT_EQ(std::find(args.begin(), args.end(), "--no-sandbox") != args.end(), root);
}

// The cases fit a proportional shrink to at most 1000 wide and 10000 tall: 2000×30000 uses the
// smaller factor, one third, giving 667×10000, and 3001×1 keeps a height of 1.
TEST(WebScreenshot, PicturesAreResizedOnlyAboveAThousandPixels) {
  const struct {
    int w, h, out_w, out_h;
  } cases[] = {
      {1280, 800, 1000, 625},    {800, 600, 800, 600}, {1000, 3000, 1000, 3000},
      {2000, 30000, 667, 10000}, {3001, 1, 1000, 1},
  };
  FakeBrowser fake("cp \"$(dirname \"$0\")/in.png\" \"$out\"");
  for (const auto& c : cases) {
    write_png(fake.dir() / "in.png", c.w, c.h);
    Json shot = web_commands::screenshot("http://example.org/", true, fake.options());
    EXPECT_EQ(shot["width"], c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(shot["height"], c.out_h) << c.w << "x" << c.h;
    image::Picture p = picture_of(shot);
    EXPECT_EQ(p.width(), c.out_w);
    EXPECT_EQ(p.height(), c.out_h);
  }
}

TEST(WebScreenshot, ConcurrentCallsUseSeparateFolders) {
  // Each run sleeps 0.3 s so the four captures overlap, then appends its $out; four distinct lines
  // mean four separate work folders.
  FakeBrowser fake("sleep 0.3; echo \"$out\" >> \"$(dirname \"$0\")/outs\"; cp \"$(dirname \"$0\")/in.png\" \"$out\"");
  write_png(fake.dir() / "in.png", 64, 48);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Json shot = web_commands::screenshot("http://example.org/", true, fake.options());
      // ok is atomic because the four threads increment it at the same time.
      if (shot["width"] == 64) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  std::ifstream in(fake.dir() / "outs");
  std::set<std::string> outs;
  for (std::string line; std::getline(in, line);) outs.insert(line);
  EXPECT_EQ(outs.size(), 4u);
}

// Reads a PID written by the script. The state letter sits two characters after the last ')' in
// /proc/<pid>/stat, since the command name may itself hold a ')'. A missing process leaves the
// line empty and gives false.
bool process_alive(const fs::path& pid_file) {
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  if (pid <= 0) return false;
  // A zombie still answers kill(0): look at its state.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST(WebScreenshot, ABrowserThatHangsIsKilledWithEverythingItStarted) {
  // No picture: the capture fails once the limit runs out.
  FakeBrowser hang("sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; echo $$ > \"$(dirname \"$0\")/main\"; wait");
  try {
    web_commands::screenshot("http://example.org/", true, hang.options(1500ms));
    ADD_FAILURE() << "expected a failure";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "La page n'a pas pu être capturée (délai dépassé ou page bloquée).");
  }
  EXPECT_TRUE(fs::exists(hang.dir() / "main"));
  // SIGKILL lands asynchronously: wait for the processes to be gone.
  while (process_alive(hang.dir() / "main") || process_alive(hang.dir() / "child")) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(hang.dir() / "main"));
  EXPECT_FALSE(process_alive(hang.dir() / "child"));

  // A picture written before hanging is still returned.
  FakeBrowser late("cp \"$(dirname \"$0\")/in.png\" \"$out\"; sleep 30");
  write_png(late.dir() / "in.png", 300, 200);
  Json shot = web_commands::screenshot("http://example.org/", true, late.options(1500ms));
  EXPECT_EQ(shot["width"], 300);
}

TEST(WebScreenshot, Failures) {
  FakeBrowser garbage("echo 'pas une image' > \"$out\"");
  FakeBrowser nothing("exit 3");
  FakeBrowser broken("");
  // An interpreter that does not exist: the browser cannot be started.
  std::ofstream((broken.dir() / "chromium").string()) << "#!/nonexistent/interpreter\n";
  auto error_of = [](const std::string& url, const web_commands::Options& o) -> std::string {
    try {
      web_commands::screenshot(url, true, o);
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  };
  web_commands::Options none;
  // Neither folder holds a browser.
  none.browser_path = "/nonexistent:" + fs::temp_directory_path().string();
  EXPECT_EQ(error_of("http://example.org/", none), "Aucun navigateur Chromium (Edge / Chrome) trouvé pour la capture.");
  // A file: URL is refused by the scheme check before any browser starts.
  EXPECT_EQ(error_of("file:///etc/passwd", garbage.options()), "URL http(s) attendue");
  // Exiting without a picture gives the same message as a timeout.
  EXPECT_EQ(error_of("http://example.org/", nothing.options()),
            "La page n'a pas pu être capturée (délai dépassé ou page bloquée).");
  // A written file that is not an image fails while decoding, with its own message rather than the
  // capture one.
  std::string decode = error_of("http://example.org/", garbage.options());
  EXPECT_FALSE(decode.empty());
  EXPECT_EQ(decode.find("La page"), std::string::npos) << decode;
  // A browser that cannot be started at all fails with the "Capture impossible" prefix.
  EXPECT_EQ(error_of("http://example.org/", broken.options()).rfind("Capture impossible : ", 0), 0u);
}

}  // namespace
