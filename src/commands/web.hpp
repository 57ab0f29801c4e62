#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.hpp"
#include "bridge/registry.hpp"

// web_search (DuckDuckGo's HTML edition), web_fetch (a page as readable text) and
// web_screenshot (a page photographed by a headless Chromium).
namespace web_commands {

inline constexpr uint64_t kMaxResults = 20;
inline constexpr size_t kMaxPageBytes = 8388608;
inline constexpr size_t kShortText = 200;

struct Options {
  // The search page; the query goes in its `q` parameter.
  std::string search_endpoint = "https://html.duckduckgo.com/html/";
  // Where the browser is looked for; unset: the PATH of the environment.
  std::optional<std::string> browser_path;
  std::chrono::milliseconds browser_limit{25000};
  // Addresses a page may not reach without permission (see web_client::is_private_address).
  std::function<bool(const sockaddr*)> refused_address;
};

// Query text as it goes in a URL: unreserved ASCII kept, every other byte as %XX.
std::string percent_encode(std::string_view text);
// %XX sequences decoded; the bytes read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view text);
// A result link's target: the `uddg=` parameter of the engine's redirect, scheme-relative
// links completed with https.
std::string result_address(std::string_view href);
// The results of a search page, at most `limit` (0 counts as 1, at most kMaxResults).
Json parse_results(std::string_view page, uint64_t limit);
// Title and readable text of an HTML page, as {title, text}; an empty title stays empty.
Json readable_text(std::string_view page);

Json search(const std::string& query, uint64_t limit, const Options& options = {});
// allow_private: whether the page may be on this machine or its local network.
Json fetch(const std::string& url, bool allow_private);
Json screenshot(const std::string& url, bool allow_private, const Options& options = {});

// The first Chromium-family browser on a PATH-style list of folders.
std::optional<std::string> find_browser(const std::string& search_path);

void register_commands(HostServices& host);
void register_commands(HostServices& host, const Options& options);

}  // namespace web_commands
