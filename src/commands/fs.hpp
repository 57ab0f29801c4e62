#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/registry.hpp"

// The workspace file commands. Every path but fs_create_dir's is confined to the
// canonical root; results name files relative to it with "/" separators. Each function
// returns the command's JSON result or throws CommandError with the text for the page.
namespace fs_commands {

Json read_file(const std::string& root, const std::string& path);
Json write_file(const std::string& root, const std::string& path, const std::string& content);
Json list_dir(const std::string& root, const std::string& path, uint64_t depth);
Json glob(const std::string& root, const std::string& pattern, uint64_t limit);
Json grep(const std::string& root, const std::string& pattern, const std::optional<std::string>& glob,
          bool case_insensitive, uint64_t max_results);
Json exists(const std::string& root, const std::string& path);
Json create_dir(const std::string& path);

void register_commands(HostServices& host);

}  // namespace fs_commands
