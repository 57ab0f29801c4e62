/*
 * Registers every command family into the host's registry, one family after another.
 */
#include "commands/all.hpp"

#include "commands/fs.hpp"
#include "commands/http.hpp"
#include "commands/mcp.hpp"
#include "commands/ollama.hpp"
#include "commands/screen.hpp"
#include "commands/secrets.hpp"
#include "commands/shell.hpp"
#include "commands/system.hpp"
#include "commands/updater.hpp"
#include "commands/web.hpp"

void register_all_commands(HostServices& host) {
  // Since Registry::add_replying overwrites by name, a command name registered by two families
  // ends up with the handler of the later one.
  fs_commands::register_commands(host);
  shell_commands::register_commands(host);
  mcp_commands::register_commands(host);
  web_commands::register_commands(host);
  system_commands::register_commands(host);
  screen_commands::register_commands(host);
  ollama_commands::register_commands(host);
  secrets::register_commands(host);
  http::register_commands(host);
  updater_commands::register_commands(host);
}
