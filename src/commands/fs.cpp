#include "commands/fs.hpp"

namespace fs_commands {

void register_commands(HostServices&) {}

}  // namespace fs_commands
