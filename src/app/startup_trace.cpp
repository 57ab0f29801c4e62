#include "app/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace startup_trace {
namespace {

double clock_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When the kernel started this process, in CLOCK_BOOTTIME milliseconds (clock-tick
// resolution): the dynamic loading of the libraries before main() counts too.
double process_start_ms() {
  static const double start = [] {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return clock_ms(CLOCK_BOOTTIME);
    // Fields after the command name start at field 3 (state); starttime is field 22.
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::strtod(field.c_str(), nullptr) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }();
  return start;
}

void print(double since_start, const std::string& phase) {
  std::fprintf(stderr, "startup: %8.1f ms %s\n", since_start, phase.c_str());
  std::fflush(stderr);
}

}  // namespace

bool enabled() {
  static const bool on = [] {
    const char* v = std::getenv("SKERROW_STARTUP_TRACE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

void mark(const std::string& phase) {
  if (enabled()) print(clock_ms(CLOCK_BOOTTIME) - process_start_ms(), phase);
}

void mark_at(double epoch_ms, const std::string& phase) {
  if (!enabled()) return;
  double boot_ms = epoch_ms - clock_ms(CLOCK_REALTIME) + clock_ms(CLOCK_BOOTTIME);
  print(boot_ms - process_start_ms(), phase);
}

}  // namespace startup_trace
