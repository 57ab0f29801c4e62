#pragma once
#include "bridge/registry.hpp"

namespace screen_commands {
void register_commands(HostServices& host);
}
