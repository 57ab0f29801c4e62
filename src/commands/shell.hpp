#pragma once
#include "bridge/registry.hpp"

namespace shell_commands {
void register_commands(HostServices& host);
}
