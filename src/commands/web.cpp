/*
 * Three asynchronous commands: a web search that downloads the engine's HTML results page and
 * pulls out titles, addresses and snippets; a page fetch that decodes the body by its declared
 * charset and, for HTML, turns it into Markdown-like readable text; and a screenshot that runs a
 * headless browser in a throwaway folder and returns a scaled JPEG data URL. All three go through
 * the web_client, html and utf8 helpers and report every failure as CommandError with a French
 * message. Fetch hands allowPrivate to web_client, while screenshot enforces it itself with a host
 * check and then a filtering proxy.
 */
#include "commands/web.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/child.hpp"
#include "os/filter_proxy.hpp"
#include "os/html.hpp"
#include "os/image.hpp"
#include "os/utf8.hpp"
#include "os/web_client.hpp"

namespace web_commands {
namespace {

// Sent with every search request so the engine answers in French first, then English.
constexpr const char* kAcceptLanguage = "Accept-Language: fr-FR,fr;q=0.9,en;q=0.8";
// The engine's ad-click script: results pointing there are ads.
constexpr std::string_view kAdClick = "duckduckgo.com/y.js";
// A page whose nesting or size would make parsing take unbounded time or memory.
constexpr const char* kTooComplex = "Page trop complexe à analyser.";
// Screenshot size caps in pixels: a wider capture is scaled down to fit inside this width and
// height, keeping its proportions.
constexpr int kShotWidth = 1000;
constexpr int kShotHeight = 10000;
// JPEG quality passed to picture.jpeg for the returned capture.
constexpr int kShotQuality = 78;

// Executable names tried in this order; find_browser returns the first one found in any folder.
const char* const kBrowsers[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                                 "microsoft-edge"};
// Elements whose collapsed text becomes one paragraph of readable_text; nothing below them is
// walked separately.
const char* const kBlockTags[] = {"p",   "h1",         "h2", "h3", "h4", "h5", "h6",        "li",
                                  "pre", "blockquote", "td", "th", "dt", "dd", "figcaption"};
// Elements whose whole subtree is left out of readable_text.
const char* const kDroppedTags[] = {"script", "style", "noscript", "nav", "footer",
                                    "header", "aside", "form",     "svg", "button"};

bool http_url(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Exact, case-sensitive comparison of a tag name against each entry of a fixed list.
template <size_t N>
bool one_of(std::string_view tag, const char* const (&tags)[N]) {
  return std::any_of(std::begin(tags), std::end(tags), [&](const char* t) { return tag == t; });
}

// Value of one hexadecimal digit in either case, or -1 so callers can reject a malformed %XX.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The charset parameter of a Content-Type value ("" when it has none).
std::string charset_of(const std::string& content_type) {
  // Searching a lower-cased copy makes "Charset=" match too, and since the copy has the same
  // length its offset also indexes the original, whose letter case the value keeps.
  std::string lower = content_type;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // Example: `text/html; Charset="ISO-8859-1"` gives `"ISO-8859-1"`, and the quotes are then
  // stripped to leave ISO-8859-1.
  std::string value = content_type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == '\'' || c == ' '; }),
              value.end());
  return value;
}

// The header when it is plain visible ASCII (tabs allowed), lower-cased; "" otherwise.
std::string clean_content_type(const std::string& value) {
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // A single control or non-ASCII byte rejects the whole header, so charset_of then finds no
    // charset.
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return {};
    out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

std::string status_text(long status, const std::string& reason) {
  // The canonical phrase for the code is preferred; the server's own reason is used only when none
  // is known.
  std::string phrase = web_client::canonical_reason(status);
  if (phrase.empty()) phrase = reason;
  return "HTTP " + std::to_string(status) + " " + phrase;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Whether the element's text is already contributed by an enclosing block, or hidden.
bool covers(std::string_view tag) {
  return one_of(tag, kBlockTags) || one_of(tag, kDroppedTags);
}

// Whether an ancestor (up to the document) already contributes the text, or hides it.
bool covered(const GumboNode* node) {
  // Starts at the parent, so the node's own tag is not considered.
  for (const GumboNode* p = node->parent; p; p = p->parent) {
    if (covers(html::tag_name(p))) return true;
  }
  return false;
}

std::string_view prefix_for(std::string_view tag) {
  if (tag == "h1") return "# ";
  if (tag == "h2") return "## ";
  if (tag == "h3") return "### ";
  if (tag == "h4" || tag == "h5" || tag == "h6") return "#### ";
  if (tag == "li") return "- ";
  if (tag == "blockquote") return "> ";
  return "";
}

// Reads the whole file as binary; ok reports whether it could be opened, and the result is empty
// when it could not.
std::string read_file(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

std::string percent_encode(std::string_view text) {
  // Example: "a b&" becomes "a%20b%26", each reserved byte written as two upper-case hex digits.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0xF]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two valid hex digits follow; "%4" at the end or "%zz" is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Decoded bytes may form invalid UTF-8, so they are repaired before use in JSON.
  return utf8::lossy(bytes);
}

std::string result_address(std::string_view href) {
  if (size_t at = href.find("uddg="); at != std::string_view::npos) {
    std::string_view rest = href.substr(at + 5);
    return percent_decode(rest.substr(0, rest.find('&')));
  }
  if (href.substr(0, 2) == "//") return "https:" + std::string(href);
  return std::string(href);
}

Json parse_results(std::string_view page, uint64_t limit) {
  // Example: limit 0 asks for 1 result and limit 50 for kMaxResults, 20.
  uint64_t wanted = limit == 0 ? 1 : std::min(limit, kMaxResults);
  Json results = Json::array();
  html::Document doc(page);
  const html::Selector link_sel("a.result__a"), snippet_sel(".result__snippet");
  for (const GumboNode* result : html::select_all(doc.root(), html::Selector("div.result"))) {
    // Results are skipped when marked as ads, when they lack a title link, when the address is
    // empty or when it points at the ad-click script.
    if (html::has_class(result, "result--ad")) continue;
    const GumboNode* link = html::select_first(result, link_sel);
    if (!link) continue;
    std::string address = result_address(html::attribute(link, "href"));
    if (address.empty() || address.find(kAdClick) != std::string::npos) continue;
    const GumboNode* snippet = html::select_first(result, snippet_sel);
    results.push_back(Json{{"title", utf8::collapse(html::text(link))},
                           {"url", address},
                           {"snippet", snippet ? utf8::collapse(html::text(snippet)) : ""}});
    // Stops as soon as enough results are collected; fewer are returned when the page has fewer.
    if (results.size() >= wanted) break;
  }
  return results;
}

Json readable_text(std::string_view page) {
  html::Document doc(page);
  const GumboNode* title_el = html::select_first(doc.root(), html::Selector("title"));
  std::string title = title_el ? utf8::collapse(html::text(title_el)) : "";

  const GumboNode* root = nullptr;
  // The first of article, main or body that exists becomes the root; with none of them the text
  // stays empty.
  for (const char* tag : {"article", "main", "body"}) {
    if ((root = html::select_first(doc.root(), html::Selector(tag)))) break;
  }
  std::string text;
  if (root) {
    // The blocks below the root that no block or dropped element encloses, in document
    // order. Below such an element nothing more can be taken, so the walk stops there:
    // every element is looked at once, however deep the page nests.
    std::vector<const GumboNode*> todo;
    auto push_children = [&](const GumboNode* node) {
      const GumboVector& children = node->v.element.children;
      // Children are pushed last to first so that popping the stack visits them in document order.
      for (unsigned i = children.length; i-- > 0;) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) todo.push_back(child);
      }
    };
    // When the root sits inside, or is itself, a block or dropped element, nothing is walked and
    // the whole-root fallback below supplies the text.
    if (!covered(root) && !covers(html::tag_name(root))) push_children(root);
    while (!todo.empty()) {
      const GumboNode* el = todo.back();
      todo.pop_back();
      std::string_view tag = html::tag_name(el);
      // Containers such as div or section produce nothing themselves; only their children are
      // looked at.
      if (!covers(tag)) {
        push_children(el);
        continue;
      }
      // Dropped elements such as script or nav end here, along with their whole subtree.
      if (!one_of(tag, kBlockTags)) continue;
      std::string block;
      // Preformatted text keeps its inner spacing and line breaks, losing only trailing
      // whitespace, and is fenced as a code block.
      if (tag == "pre") {
        std::string raw = html::text(el);
        std::string_view code = utf8::trim_end(raw);
        if (code.empty()) continue;
        block = "```\n" + std::string(code) + "\n```";
      } else {
        std::string collapsed = utf8::collapse(html::text(el));
        if (collapsed.empty()) continue;
        block = std::string(prefix_for(tag)) + collapsed;
      }
      // Blocks are separated by one blank line, and empty blocks are skipped so no separators pile
      // up.
      if (!text.empty()) text += "\n\n";
      text += block;
    }
    // Pages that keep their text outside the usual blocks (divs, spans) read better whole.
    if (text.size() < kShortText) text = utf8::collapse(html::text(root));
  }
  return Json{{"title", title}, {"text", text}};
}

Json search(const std::string& query, uint64_t limit, const Options& options) {
  web_client::Request request;
  // An endpoint that already has a query string gets "&q=..." rather than a second "?".
  std::string sep = options.search_endpoint.find('?') == std::string::npos ? "?" : "&";
  request.url = options.search_endpoint + sep + "q=" + percent_encode(query);
  request.headers = {kAcceptLanguage};
  request.allow_private = true;  // the engine's own address, never taken from a page
  web_client::Response response;
  try {
    response = web_client::get(request);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  // The status is not looked at: an error page simply has no results.
  std::string page = utf8::from_charset(response.body, charset_of(response.content_type));
  try {
    return parse_results(page, limit);
  } catch (const html::TooComplex&) {
    throw CommandError(kTooComplex);
  }
}

Json fetch(const std::string& url, bool allow_private) {
  if (!http_url(url)) throw CommandError("Seules les URL http(s) sont prises en charge.");
  web_client::Request request;
  request.url = url;
  request.allow_private = allow_private;
  request.max_body = kMaxPageBytes;
  web_client::Response response;
  try {
    response = web_client::get(request);
  } catch (const web_client::BodyTooLarge& e) {
    // A non-success status is reported before the size, so an oversized error page reads as its
    // HTTP error.
    if (!is_success(e.status)) throw CommandError(status_text(e.status, ""));
    throw CommandError("Page trop volumineuse.");
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!is_success(response.status)) throw CommandError(status_text(response.status, response.reason));

  // The Content-Type value is sanitised first; a header that fails the check counts as absent both
  // for the charset and for HTML detection.
  std::string content_type = clean_content_type(response.content_type);
  // A declared charset is honoured so that Latin-1 pages keep their accents.
  std::string body = utf8::from_charset(response.body, charset_of(content_type));
  std::string_view start = utf8::trim_start(body);
  // HTML is recognised either from the declared type or, with no such type, from a body whose
  // first non-blank character is '<'.
  bool is_html = content_type.find("html") != std::string::npos || (!start.empty() && start.front() == '<');
  // Text that is not HTML comes back unchanged, with the requested URL as its title.
  if (!is_html) return Json{{"url", response.url}, {"title", url}, {"text", body}};

  Json page;
  try {
    page = readable_text(body);
  } catch (const html::TooComplex&) {
    throw CommandError(kTooComplex);
  }
  std::string title = page["title"].get<std::string>();
  // The url field is the one web_client returns in the response; the requested URL stands in for
  // an empty page title.
  return Json{{"url", response.url}, {"title", title.empty() ? url : title}, {"text", page["text"]}};
}

std::optional<std::string> find_browser(const std::string& search_path) {
  std::vector<std::string> folders;
  std::stringstream in(search_path);
  for (std::string folder; std::getline(in, folder, ':');) {
    if (!folder.empty()) folders.push_back(folder);
  }
  // Names take priority over folders: with PATH "/a:/b", /b/chromium wins over /a/google-chrome.
  for (const char* name : kBrowsers) {
    for (const auto& folder : folders) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // Only a regular file the process may execute counts; errors from the filesystem check are
      // swallowed and treated as a miss.
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
  }
  return std::nullopt;
}

Json screenshot(const std::string& url, bool allow_private, const Options& options) {
  if (!http_url(url)) throw CommandError("URL http(s) attendue");
  // A refused_address from the options replaces the default private-address test, both for the
  // host check and for the proxy.
  auto refused = options.refused_address ? options.refused_address : web_client::is_private_address;
  if (!allow_private) {
    try {
      web_client::check_public_host(url, refused);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  }
  const char* env_path = std::getenv("PATH");
  // An explicit browser_path replaces PATH, and an unset PATH searches no folders at all.
  auto browser = find_browser(options.browser_path.value_or(env_path ? env_path : ""));
  if (!browser) throw CommandError("Aucun navigateur Chromium (Edge / Chrome) trouvé pour la capture.");

  // A folder of its own per call, so that concurrent captures never meet.
  std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / "tolva-shot-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern itself, so pattern then holds the created folder's
  // path.
  if (!mkdtemp(pattern.data())) throw CommandError(std::strerror(errno));
  const std::filesystem::path work(pattern);
  // Its destructor deletes the work folder, browser profile and capture included, on every way out
  // of this function, exceptions too.
  struct RemoveWork {
    std::filesystem::path path;
    ~RemoveWork() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_work{work};

  std::vector<std::string> argv = {*browser,
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--hide-scrollbars",
                                   "--mute-audio",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--window-size=1280,800",
                                   "--virtual-time-budget=6000",
                                   "--user-data-dir=" + (work / "profile").string(),
                                   "--screenshot=" + (work / "page.png").string()};
  // Chromium refuses to start its sandbox as root.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  // Nothing but the page itself: no update checks, sync or component downloads.
  for (const char* flag : {"--disable-background-networking", "--disable-component-update", "--disable-sync"}) {
    argv.push_back(flag);
  }
  // Without permission every request of the browser (the page, its redirects, what it
  // loads) goes through a proxy that refuses private addresses.
  std::unique_ptr<filter_proxy::Proxy> proxy;
  if (!allow_private) {
    try {
      proxy = std::make_unique<filter_proxy::Proxy>(refused);
    } catch (const std::exception& e) {
      throw CommandError(std::string("Capture impossible : ") + e.what());
    }
    // The proxy listens on loopback at a port of its own choosing, read back here.
    argv.push_back("--proxy-server=http://127.0.0.1:" + std::to_string(proxy->port()));
    // This entry removes the browser's implicit loopback bypass, so local addresses also pass
    // through the proxy.
    argv.push_back("--proxy-bypass-list=<-loopback>");
    argv.push_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  }
  argv.push_back(url);
  try {
    child::run_bounded(argv, options.browser_limit);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Capture impossible : ") + e.what());
  }

  // The refused hosts are collected before the proxy is destroyed, so they can explain a missing
  // capture.
  std::vector<std::string> refused_hosts = proxy ? proxy->refused_hosts() : std::vector<std::string>{};
  // The proxy is stopped once the browser has exited, not held while the image is processed.
  proxy.reset();

  bool ok = false;
  std::string png = read_file(work / "page.png", ok);
  if (!ok) {
    // The browser writes nothing when the page itself could not load: say why when the
    // proxy stopped it (a redirect to a private address).
    if (!refused_hosts.empty()) throw CommandError("Adresse réseau privée refusée : " + refused_hosts.front());
    throw CommandError("La page n'a pas pu être capturée (délai dépassé ou page bloquée).");
  }

  try {
    image::Picture picture = image::Picture::decode(png);
    // Only wide captures are resized; a narrow one stays as it is, however tall.
    if (picture.width() > kShotWidth) {
      // Example: 1280x800 gives scale min(0.78125, 12.5), so 1000x625; 1280x20000 gives
      // min(0.78125, 0.5), so 640x10000.
      double scale = std::min(static_cast<double>(kShotWidth) / picture.width(),
                              static_cast<double>(kShotHeight) / picture.height());
      int w = std::max(1, static_cast<int>(std::lround(picture.width() * scale)));
      int h = std::max(1, static_cast<int>(std::lround(picture.height() * scale)));
      picture = picture.scaled(w, h);
    }
    // The returned width and height are those of the encoded image, after any scaling.
    std::string jpeg = picture.jpeg(kShotQuality);
    return Json{{"dataUrl", image::jpeg_data_url(jpeg)},
                {"width", static_cast<uint32_t>(picture.width())},
                {"height", static_cast<uint32_t>(picture.height())}};
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

void register_commands(HostServices& host) {
  // Uses the default Options: the public search endpoint, the browser found on PATH and the
  // default private-address test.
  register_commands(host, Options{});
}

void register_commands(HostServices& host, const Options& options) {
  // options is copied into the search and screenshot lambdas, so they keep their own copy after
  // registration.
  host.registry.add("web_search", Lane::Async, [options](const Args& args) -> Json {
    std::string query = args.str("query");
    uint64_t limit = args.u64("limit");
    return search(query, limit, options);
  });
  // Fetch takes no options: its endpoint and address policy come from the request alone.
  host.registry.add("web_fetch", Lane::Async, [](const Args& args) -> Json {
    std::string url = args.str("url");
    // allowPrivate is optional and defaults to false, keeping private addresses refused.
    bool allow_private = args.opt_bool("allowPrivate").value_or(false);
    return fetch(url, allow_private);
  });
  host.registry.add("web_screenshot", Lane::Async, [options](const Args& args) -> Json {
    std::string url = args.str("url");
    bool allow_private = args.opt_bool("allowPrivate").value_or(false);
    return screenshot(url, allow_private, options);
  });
}

}  // namespace web_commands
