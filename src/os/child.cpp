#include "os/child.hpp"

#include <stdexcept>

#include "os/process.hpp"

namespace child {

bool run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  os::SpawnOptions options;
  options.argv = argv;
  options.env = os::merged_environment({});
  options.in = os::Stdio::Null;
  options.out = os::Stdio::Null;
  options.err = os::Stdio::Null;
  std::optional<os::Process> proc;
  try {
    proc.emplace(os::Process::spawn(options));
  } catch (const os::OsError& e) {
    throw std::runtime_error(e.what());
  }
  bool finished = proc->wait_exit_for(limit);
  // Whatever it left behind (or all of it, when the limit ran out) goes too.
  proc->kill_tree();
  return finished;
}

}  // namespace child
