/*
 * Runs other programs without a shell through posix_spawnp, with stdin and stderr on /dev/null and
 * no descriptor above 2 left open. output_of points the child's stdout at a pipe and reads it
 * under one deadline, which covers both the reading and the reaping and kills the child when it
 * passes. start_detached spawns into a new session and hands the reaping to a background thread.
 * Both go through spawn, whose argument list borrows the strings' storage, so the argv vector must
 * outlive the call.
 */
#include "os/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/paths.hpp"
#include "os/threads.hpp"

// The child gets the caller's environment through this.
extern char** environ;

namespace program {
namespace {

// The pointers borrow each string's buffer, so argv must stay alive and unchanged until
// posix_spawnp returns; the const_cast only fits the exec-style signature, and the trailing
// nullptr ends the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with stdin and stderr on /dev/null, stdout on out_fd (or /dev/null when -1),
// every other descriptor closed. Returns 0 or an errno value.
int spawn(const std::vector<std::string>& argv, int out_fd, bool new_session, pid_t* pid) {
  if (argv.empty()) return EINVAL;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Runs after the dup2 above, so out_fd already sits on descriptor 1 when every descriptor from 3
  // up is closed.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with an empty signal mask and every signal at its default action, whatever
  // the caller's threads block or ignore.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  auto args = c_argv(argv);
  int rc = posix_spawnp(pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

std::optional<std::string> output_of(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = 0;
  int rc = spawn(argv, fds[1], false, &pid);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A timeout (0) loops back to the deadline check, which kills the child.
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file: the child closed its stdout, usually by exiting.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // It may close its output and go on running: the same deadline holds for its end.
  int status;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Blocking wait after SIGKILL, so no zombie remains.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

std::string start_detached(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  int rc = spawn(argv, -1, true, &pid);
  if (rc != 0) return os_paths::error_text(rc);
  // Reaped in the background so that it leaves no zombie; never waited for here.
  threads::start_detached("attente d'un programme détaché", [pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace program
