#include "os/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "os/threads.hpp"

extern char** environ;

namespace os {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string error_text(int err) {
  return std::system_category().message(err);
}

std::map<std::string, std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : overrides) env[name] = value;
  return env;
}

namespace {

struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec, so a child started by another thread never inherits our ends.
  if (pipe2(fds, O_CLOEXEC) != 0) throw OsError(error_text(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Frees the spawn attributes on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The argument and environment arrays posix_spawn takes, alive as long as this.
struct CommandLine {
  std::vector<std::string> env_strings;
  std::vector<char*> argv, envp;
  explicit CommandLine(const SpawnOptions& options) {
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    env_strings.reserve(options.env.size());
    for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

void check(int rc) {
  if (rc != 0) throw OsError(error_text(rc));
}

struct ProcInfo {
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// Every process of the system with its parent and process group, read from /proc.
std::unordered_map<pid_t, ProcInfo> snapshot() {
  std::unordered_map<pid_t, ProcInfo> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    // The command name may hold spaces and parentheses: fields resume after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    ProcInfo info;
    if (rest >> state >> info.ppid >> info.pgrp) out[static_cast<pid_t>(pid)] = info;
  }
  closedir(dir);
  return out;
}

// True when `pid` holds the write end of one of the pipes.
bool holds_write_end(pid_t pid, const std::vector<unsigned long>& inodes) {
  std::string base = "/proc/" + std::to_string(pid);
  DIR* dir = opendir((base + "/fd").c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = readlink((base + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "pipe:[%lu]", &inode) != 1) continue;
    bool ours = false;
    for (unsigned long i : inodes) ours = ours || i == inode;
    if (!ours) continue;
    std::ifstream info(base + "/fdinfo/" + e->d_name);
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        int mode = static_cast<int>(std::strtol(octal.c_str(), nullptr, 8) & O_ACCMODE);
        found = mode == O_WRONLY || mode == O_RDWR;
        break;
      }
    }
  }
  closedir(dir);
  return found;
}

// Group ids of the children not yet reaped. Such an id cannot be reused while its leader
// is unreaped, so signalling it can only reach our own children's groups.
std::mutex g_live_mu;
std::set<pid_t>* g_live = new std::set<pid_t>;  // never freed: used until the very end

void track(pid_t pid) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(kill_live_groups); });
  std::lock_guard lock(g_live_mu);
  g_live->insert(pid);
}

void untrack(pid_t pid) {
  std::lock_guard lock(g_live_mu);
  g_live->erase(pid);
}

}  // namespace

void kill_live_groups() {
  std::lock_guard lock(g_live_mu);
  for (pid_t pgid : *g_live) kill(-pgid, SIGKILL);
}

Process Process::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) throw OsError(error_text(EINVAL));
  Process p;
  Pipe in, out, err;
  SpawnSetup setup;
  auto* fa = &setup.actions;
  if (options.in == Stdio::Pipe) {
    in = make_pipe();
    check(posix_spawn_file_actions_adddup2(fa, in.read.get(), 0));
  } else {
    check(posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
  }
  if (options.out == Stdio::Pipe) {
    out = make_pipe();
    check(posix_spawn_file_actions_adddup2(fa, out.write.get(), 1));
  } else {
    check(posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
  }
  if (options.err == Stdio::Pipe) {
    err = make_pipe();
    check(posix_spawn_file_actions_adddup2(fa, err.write.get(), 2));
  } else {
    check(posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
  }
  // Descriptors opened elsewhere in the host without close-on-exec stay with the host.
  check(posix_spawn_file_actions_addclosefrom_np(fa, 3));
  if (options.cwd) check(posix_spawn_file_actions_addchdir_np(fa, options.cwd->c_str()));

  // Own process group (so the whole tree can be signalled), default signal handling and
  // an empty signal mask whatever the host has set up.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  check(posix_spawnattr_setpgroup(&setup.attr, 0));
  check(posix_spawnattr_setsigmask(&setup.attr, &none));
  check(posix_spawnattr_setsigdefault(&setup.attr, &all));

  pid_t pid = -1;
  CommandLine line(options);
  check(posix_spawn(&pid, line.argv[0], fa, &setup.attr, line.argv.data(), line.envp.data()));
  p.pid_ = pid;
  track(pid);
  p.exit_fd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  p.in_ = std::move(in.write);
  p.out_ = std::move(out.read);
  p.err_ = std::move(err.read);
  for (const UniqueFd* fd : {&p.out_, &p.err_}) {
    struct stat st;
    if (*fd && fstat(fd->get(), &st) == 0) p.pipe_inodes_.push_back(st.st_ino);
  }
  return p;
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      code_(other.code_),
      exit_fd_(std::move(other.exit_fd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pipe_inodes_(std::move(other.pipe_inodes_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) kill_tree();
}

bool Process::exited() {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the process unreaped, so its id (and its group's) cannot be reused
  // before the tree has been dealt with.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid_;
}

bool Process::wait_exit_for(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!exited()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (exit_fd_) {
      pollfd p{exit_fd_.get(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    } else {
      usleep(static_cast<useconds_t>(std::min<long long>(left, 20)) * 1000);  // no pidfd: look again soon
    }
  }
  return true;
}

std::optional<int> Process::wait() {
  if (reaped_) return code_;
  // Wait for the exit first and reap only once the id is no longer tracked, so the
  // exit-time kill can never reach a group that is no longer ours.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  untrack(pid_);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  exit_fd_.reset();
  if (r == pid_) {
    if (WIFEXITED(status))
      code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      code_ = 128 + WTERMSIG(status);
  }
  return code_;
}

void Process::kill_tree() {
  // Once reaped, the ids may already belong to someone else.
  if (pid_ <= 0 || reaped_) return;
  const pid_t self = getpid();
  // Each process found is held by a pidfd from then on, so signals and the wait below
  // reach that process even if its id were reused.
  std::map<pid_t, UniqueFd> stopped;
  auto signal = [](pid_t pid, const UniqueFd& fd, int sig) {
    if (fd)
      syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0);
    else
      kill(pid, sig);
  };
  // Stopped processes cannot fork: freeze what we find until a scan finds nothing new,
  // then kill everything at once. The unreaped leader keeps its id and its group's id
  // from being reused meanwhile.
  kill(-pid_, SIGSTOP);
  for (int round = 0; round < 64; ++round) {
    auto procs = snapshot();
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    std::set<pid_t> found;
    for (const auto& [pid, info] : procs) {
      children[info.ppid].push_back(pid);
      if (info.pgrp == pid_) found.insert(pid);
    }
    std::vector<pid_t> todo{pid_};
    while (!todo.empty()) {
      pid_t p = todo.back();
      todo.pop_back();
      for (pid_t c : children[p]) {
        if (found.insert(c).second) todo.push_back(c);
      }
    }
    // What left the tree altogether (a daemon that detached) but still writes to our pipes.
    if (!pipe_inodes_.empty()) {
      for (const auto& [pid, info] : procs) {
        if (pid != self && !found.count(pid) && holds_write_end(pid, pipe_inodes_)) found.insert(pid);
      }
    }
    bool fresh = false;
    for (pid_t p : found) {
      if (p == self || p == pid_ || stopped.count(p)) continue;
      UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, p, 0)));
      signal(p, fd, SIGSTOP);
      stopped.emplace(p, std::move(fd));
      fresh = true;
    }
    if (!fresh) break;
  }
  kill(-pid_, SIGKILL);
  for (const auto& [pid, fd] : stopped) signal(pid, fd, SIGKILL);
  kill(pid_, SIGKILL);
  wait();
  // Killing is asynchronous: wait (bounded) until each of them has really ended.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& [pid, fd] : stopped) {
    if (!fd) continue;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{fd.get(), POLLIN, 0};
    while (left > 0 && poll(&p, 1, static_cast<int>(left)) < 0 && errno == EINTR) {
    }
  }
}

std::optional<uint64_t> start_time_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields after the name: state is field 3, starttime field 22.
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;
  uint64_t start = 0;
  if (!(rest >> start)) return std::nullopt;
  return start;
}

std::vector<std::string> command_line_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(f, arg, '\0')) out.push_back(arg);
  return out;
}

bool signal_if_same(pid_t pid, uint64_t start_time, int sig) {
  if (pid <= 0) return false;
  UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return false;
  // Checked after the pidfd is held: from here on the id cannot name another process.
  if (start_time_of(pid) != start_time) return false;
  return syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) == 0;
}

bool Detached::alive() const {
  if (pid <= 0) return false;
  if (exit_fd) {
    pollfd p{exit_fd.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  return start_time_of(pid) == start_time;
}

Detached spawn_detached(const SpawnOptions& options) {
  if (options.argv.empty()) throw OsError(error_text(EINVAL));
  SpawnSetup setup;
  auto* fa = &setup.actions;
  check(posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
  check(posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
  check(posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
  check(posix_spawn_file_actions_addclosefrom_np(fa, 3));
  if (options.cwd) check(posix_spawn_file_actions_addchdir_np(fa, options.cwd->c_str()));
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  check(posix_spawnattr_setsigmask(&setup.attr, &none));
  check(posix_spawnattr_setsigdefault(&setup.attr, &all));
  pid_t pid = -1;
  CommandLine line(options);
  check(posix_spawn(&pid, line.argv[0], fa, &setup.attr, line.argv.data(), line.envp.data()));
  Detached d;
  d.pid = pid;
  // Held before the reaper can run, so the id stays ours while we read its start time.
  d.exit_fd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  d.start_time = start_time_of(pid).value_or(0);
  // Not tracked: it outlives the host. Reaped here so it never lingers as a zombie.
  threads::start_detached("attente d'un processus détaché", [pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  return d;
}

void write_all(int fd, std::string_view data) {
  // Block SIGPIPE on this thread so a reader that went away gives EPIPE, and swallow the
  // signal that the failed write left pending.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int err = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err) throw OsError(error_text(err));
}

}  // namespace os
