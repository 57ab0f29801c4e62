#include "commands/screen.hpp"

namespace screen_commands {

void register_commands(HostServices&) {}

}  // namespace screen_commands
