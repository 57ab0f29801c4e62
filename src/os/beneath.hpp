#pragma once
#include <string_view>

// Opening folders below a directory descriptor without ever following a link, so that what
// was checked by path is what gets opened, whatever changes on disk in between.
namespace beneath {

enum class Method {
  Automatic,  // openat2 where the kernel has it, else one component at a time
  Openat2,    // openat2 only (fails with ENOSYS where the kernel lacks it)
  Stepwise,   // one openat per component, each with O_NOFOLLOW
};

// The method every open_dir call uses when given Automatic; tests set it to exercise
// each path.
void set_method(Method method);

// Opens the folder `rel` below dir_fd as an O_PATH descriptor. rel is "/"-separated,
// without "." or ".." components ("" is dir_fd's folder itself). Any link on the way
// fails the call (ELOOP or ENOTDIR). With `create`, missing folders are made (mode 0777
// before the umask). Returns the descriptor, or -1 with errno set.
int open_dir(int dir_fd, std::string_view rel, bool create = false, Method method = Method::Automatic);

}  // namespace beneath
