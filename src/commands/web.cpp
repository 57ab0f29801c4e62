#include "commands/web.hpp"

namespace web_commands {

void register_commands(HostServices&) {}

}  // namespace web_commands
