#pragma once
#include <string>

#include "bridge/registry.hpp"

namespace secrets {
// An id is valid when its UTF-8 encoding is 1 to 128 bytes long and holds no NUL.
bool valid_id(const std::string& id);
void register_commands(HostServices& host);
}  // namespace secrets
