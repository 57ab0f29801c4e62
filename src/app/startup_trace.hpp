#pragma once
#include <string>

// Start-up timing for the benchmarks: with SKERROW_STARTUP_TRACE=1 in the environment the
// host prints to stderr, for each phase, the milliseconds since the process started,
// e.g. "startup:    412.3 ms page committed". Silent otherwise.
namespace startup_trace {

bool enabled();
// Prints the phase with the time elapsed since the process started.
void mark(const std::string& phase);
// Prints a phase that happened at `epoch_ms` (milliseconds since the Unix epoch, the page's
// clock), in the same time base.
void mark_at(double epoch_ms, const std::string& phase);

}  // namespace startup_trace
