#pragma once
#include "bridge/registry.hpp"

namespace mcp_commands {
void register_commands(HostServices& host);
}
