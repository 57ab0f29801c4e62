#pragma once
#include <string>

// The scripts that give the page its bridge. Two parts, both injected at document start into
// the top frame of the app's own pages only:
// - the page part, in the page's own script world: `window.__SKERROW_HOST__` with
//   invoke(command, args), listen(event, handler) and the read-only flag `automation`;
// - the relay, in a separate script world that no page script can enter: the only holder of
//   the script message handler, which no other frame has. It takes the page part's calls as
//   DOM events of the top window and answers them the same way.
namespace page_script {

// The script world of the relay and of the message handler.
inline constexpr const char* kWorld = "skerrow-bridge";
// The message handler's name, in that world only.
inline constexpr const char* kHandler = "skerrow";

// `automation` tells the page it may expose its test handle (--automation or --dev);
// `local_server` is the local model server's address, read-only as `localServer`.
std::string page(bool automation, const std::string& local_server = "http://127.0.0.1:11434");
std::string relay();

// The pattern that injects both parts into the pages of `origin` ("scheme://host[:port]").
// WebKit's patterns name the host without a port: one with a port matches no page at all.
std::string match_pattern(const std::string& origin);

}  // namespace page_script
