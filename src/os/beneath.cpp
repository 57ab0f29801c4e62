#include "os/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace beneath {
namespace {

std::atomic<Method> chosen{Method::Automatic};
// Set once openat2 has answered ENOSYS: the kernel will not learn it later.
std::atomic<bool> no_openat2{false};

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int openat2_dir(int dir_fd, const std::string& rel) {
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return fd;
}

// One component at a time, none of them a link.
int stepwise_dir(int dir_fd, std::string_view rel, bool create) {
  int fd = ::openat(dir_fd, ".", kDirFlags);
  size_t i = 0;
  while (fd >= 0 && i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string name(rel.substr(i, j - i));
    i = j + 1;
    if (name.empty()) continue;
    int next = ::openat(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST) {
        next = ::openat(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
      }
    }
    // O_PATH with O_NOFOLLOW opens a link itself; O_DIRECTORY then refuses it.
    int err = errno;
    ::close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

}  // namespace

void set_method(Method method) {
  chosen = method;
}

int open_dir(int dir_fd, std::string_view rel, bool create, Method method) {
  if (method == Method::Automatic) method = chosen;
  if (method == Method::Stepwise || (method == Method::Automatic && no_openat2)) {
    return stepwise_dir(dir_fd, rel, create);
  }
  std::string path(rel);
  int fd = openat2_dir(dir_fd, path);
  if (fd < 0 && errno == ENOSYS) {
    if (method == Method::Openat2) return -1;
    no_openat2 = true;
    return stepwise_dir(dir_fd, rel, create);
  }
  // Missing folders are made one at a time, each below the last one opened.
  if (fd < 0 && errno == ENOENT && create) return stepwise_dir(dir_fd, rel, true);
  return fd;
}

}  // namespace beneath
