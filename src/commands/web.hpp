#pragma once
#include "bridge/registry.hpp"

namespace web_commands {
void register_commands(HostServices& host);
}
