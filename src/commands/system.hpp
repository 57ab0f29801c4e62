#pragma once
#include <string>

#include "bridge/registry.hpp"

// System information and opening: the machine snapshot, the user's folders, and handing
// an address, file or folder to the desktop.
namespace system_commands {

Json system_info();
Json system_paths();
Json system_open(const std::string& target);

void register_commands(HostServices& host);

}  // namespace system_commands
