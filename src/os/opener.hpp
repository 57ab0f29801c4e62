#pragma once
#include <string>

// Hands things to the desktop: addresses to their default handler, folders to the file
// manager. Each returns the error text when nothing could be started, else "".
namespace opener {

std::string open_with_default(const std::string& target);
std::string show_folder(const std::string& folder);

}  // namespace opener
