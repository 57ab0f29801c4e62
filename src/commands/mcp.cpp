#include "commands/mcp.hpp"

namespace mcp_commands {

void register_commands(HostServices&) {}

}  // namespace mcp_commands
