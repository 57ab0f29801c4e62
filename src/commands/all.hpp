#pragma once
#include "bridge/registry.hpp"

// Registers every host command family. A command that is not registered fails with the
// bridge's "commande inconnue" error.
void register_all_commands(HostServices& host);
