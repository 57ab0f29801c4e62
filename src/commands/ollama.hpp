#pragma once
#include "bridge/registry.hpp"

namespace ollama_commands {
void register_commands(HostServices& host);
}
