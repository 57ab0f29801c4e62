#include "commands/system.hpp"

namespace system_commands {

void register_commands(HostServices&) {}

}  // namespace system_commands
