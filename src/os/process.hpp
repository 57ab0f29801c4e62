#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// A file descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A failure of the operating system, carrying its own error text.
struct OsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string error_text(int err);

// The host's environment with `overrides` set on top of it.
std::map<std::string, std::string> merged_environment(const std::map<std::string, std::string>& overrides);

enum class Stdio { Null, Pipe };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path (not searched on PATH)
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;  // the whole environment of the child
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
};

// A started child process, in a process group of its own. Dropping it kills everything it
// started and reaps it, so no run outlives its handle.
class Process {
 public:
  // Throws OsError with the system's text when the program cannot be started.
  static Process spawn(const SpawnOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // The pipes asked for; each can be taken once (an empty descriptor otherwise).
  UniqueFd take_stdin() { return std::move(in_); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }

  // Readable once the process has exited (for poll); -1 when the kernel has no pidfd.
  int exit_fd() const { return exit_fd_.get(); }
  bool exited();
  // Waits at most `limit` for the exit, without reaping; true when it has exited.
  bool wait_exit_for(std::chrono::milliseconds limit);
  // Waits for the exit and reaps the process: its exit code (128 + signal for a process
  // ended by a signal), or nullopt when the status cannot be read. Repeated calls return
  // the first answer.
  std::optional<int> wait();

  // Ends the process and every process it started: its process group, its descendants
  // (also those that left the group) and any process still holding the write end of one
  // of its output pipes. Then reaps it. Safe to call more than once.
  void kill_tree();

 private:
  Process() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> code_;
  UniqueFd exit_fd_;
  UniqueFd in_, out_, err_;
  std::vector<unsigned long> pipe_inodes_;  // of the output pipes, to find their holders
};

// A program started apart from the host: a session of its own, not killed when the host
// exits, reaped by the host in the background. Spawn options' pipes are not offered: use
// Stdio::Null.
struct Detached {
  pid_t pid = -1;
  uint64_t start_time = 0;  // with pid, names this very process (ids are reused)
  UniqueFd exit_fd;         // pidfd: readable once it has exited; empty without pidfd
  bool alive() const;
};
// Throws OsError with the system's text when the program cannot be started.
Detached spawn_detached(const SpawnOptions& options);

// When process `pid` started, in clock ticks since boot; nullopt when there is no such process.
std::optional<uint64_t> start_time_of(pid_t pid);
// The command line of process `pid`, arguments split; empty when unreadable.
std::vector<std::string> command_line_of(pid_t pid);
// Sends `sig` to `pid` only while it is still the process that started at `start_time`
// (held by a pidfd, so a reused id is never signalled). True when the signal was sent.
bool signal_if_same(pid_t pid, uint64_t start_time, int sig);

// Kills the process group of every child still running (not yet reaped). Runs by itself
// when the host exits, so no child outlives the host even when its owner never got to drop it.
void kill_live_groups();

// Writes all of `data`, retrying short writes. A closed reader gives EPIPE as an OsError,
// never a SIGPIPE that would end the host.
void write_all(int fd, std::string_view data);

}  // namespace os
