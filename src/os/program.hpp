#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Starting other programs directly (no shell), with standard input and error on
// /dev/null and none of the host's other descriptors.
namespace program {

// Runs argv[0] (looked up on PATH) and returns its standard output once it exits; nullopt
// when it cannot be started. A program still running after `limit` is killed and what it
// printed so far is returned. Its exit status is not looked at.
std::optional<std::string> output_of(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts argv[0] in a session of its own, standard streams on /dev/null, and does not wait
// for it. Returns the system's error text when it could not be started, else "".
std::string start_detached(const std::vector<std::string>& argv);

}  // namespace program
