#pragma once
#include <chrono>
#include <string>
#include <vector>

// A helper program run to completion with a time limit (the headless browser).
namespace child {

// Runs argv[0] (a path) with argv, standard streams on /dev/null, in a process group of
// its own. When `limit` runs out the whole group is killed; whatever the group left behind
// when the program ended is killed too. Returns false when the limit ran out. Throws
// std::runtime_error with the system's text when the program cannot be started.
bool run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace child
