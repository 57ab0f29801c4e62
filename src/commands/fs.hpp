#pragma once
#include "bridge/registry.hpp"

namespace fs_commands {
void register_commands(HostServices& host);
}
