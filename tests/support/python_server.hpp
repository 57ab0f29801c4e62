#pragma once
#include <string>

#include <sys/types.h>

// A Python test peer started from a test: the script prints "PORT <n>" once it listens on
// 127.0.0.1 and exits when its standard input closes, so it dies with the test.
class PythonServer {
 public:
  explicit PythonServer(const std::string& script);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  int port() const { return port_; }  // 0 when the server did not start
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A file beside this one in tests/support/.
std::string support_file(const std::string& name);
