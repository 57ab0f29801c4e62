#pragma once
#include "bridge/registry.hpp"

namespace system_commands {
void register_commands(HostServices& host);
}
