#pragma once
#include "bridge/registry.hpp"

// MCP servers over standard input and output. `mcp_spawn` answers {instance}: a number,
// new for every process started, that its `mcp-line` and `mcp-exit` events carry too, so
// that the events of a process stopped and replaced under the same id are told apart.
namespace mcp_commands {
void register_commands(HostServices& host);
}
