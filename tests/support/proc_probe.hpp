#pragma once
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

// The command name and state letter of a process, or empty when there is no such process.
inline std::pair<std::string, char> proc_status(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return {};
  return {line.substr(open + 1, close - open - 1), line[close + 2]};
}

// True while `pid` is a live process. A dead one may linger as a zombie until whoever
// inherited it reaps it; that counts as gone.
inline bool alive(pid_t pid) {
  auto [comm, state] = proc_status(pid);
  return !comm.empty() && state != 'Z' && state != 'X';
}

// Waits (at most 10 s) until `pid` runs the program named `comm`: a child whose id was
// just printed may not have started its program yet.
inline bool becomes(pid_t pid, const std::string& comm) {
  for (int i = 0; i < 1000; ++i) {
    auto [name, state] = proc_status(pid);
    if (name == comm && state != 'Z' && state != 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_support
