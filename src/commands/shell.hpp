#pragma once
#include <cstdint>

#include "bridge/registry.hpp"

namespace shell_commands {

// The run's time limit: below 1 s becomes 1 s, above ten minutes becomes ten minutes.
uint64_t clamp_timeout(uint64_t timeout_ms);

void register_commands(HostServices& host);

}  // namespace shell_commands
