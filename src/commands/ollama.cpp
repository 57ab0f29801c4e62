#include "commands/ollama.hpp"

namespace ollama_commands {

void register_commands(HostServices&) {}

}  // namespace ollama_commands
