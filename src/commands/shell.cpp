#include "commands/shell.hpp"

namespace shell_commands {

void register_commands(HostServices&) {}

}  // namespace shell_commands
