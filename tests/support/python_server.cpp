/*
 * Starts a Python script as a child process with pipes on its standard input and output, reads its
 * first line to learn the port, then closes the output pipe. The write end of the child's input
 * stays open in `stdin_fd_` until the destructor closes it, then sends SIGTERM and reaps the
 * child.
 */
#include "python_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

extern char** environ;

std::string support_file(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

PythonServer::PythonServer(const std::string& script) {
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of the child; the dup2 actions still give it copies on 0 and 1,
  // which exec does not close.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string path = support_file(script);
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-u"), path.data(), nullptr};
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets a read on out[0] see end of file if the child dies before
  // printing.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }
  // Read "PORT n\n", 15 s at most.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Stops at the first newline, the deadline, a poll error or end of file, whichever comes first.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // For example "PORT 8123\n" gives 8123, since atoi stops at the newline; any other first line
  // leaves port_ at 0.
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
}

PythonServer::~PythonServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PythonServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
