/*
 * Two helpers for tests on a private X server. PrivateXvfb spawns Xvfb with -displayfd aimed at a
 * pipe, reads the display number it writes there and keeps it as ":N"; its destructor terminates
 * and reaps the server. Painter opens an XCB connection to that display or to $DISPLAY, finds the
 * screen the connection chose, and makes single-colour override-redirect windows. After each map
 * or unmap it waits for a round trip, so the server has handled the change before the call
 * returns.
 */
#include "xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

PrivateXvfb::PrivateXvfb(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // "-displayfd 3" on the command line relies on this dup2 placing the pipe's write end at
  // descriptor 3 in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // For example 1280 by 800 gives "1280x800x24", a 24-bit screen.
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-br", nullptr};
  int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without the parent's copy of the write end, the read below sees end of file as soon as Xvfb
  // exits.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // Xvfb writes its display number once it accepts clients; 20 s at most.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Built by append: GCC 12 at -O3 warns falsely about `":" + substr`.
  size_t end = number.find('\n');
  // For example "99\n" becomes ":99"; with no newline name_ stays empty.
  if (end != std::string::npos) name_ = std::string(":").append(number, 0, end);
}

PrivateXvfb::~PrivateXvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

Painter::Painter(const std::string& display) {
  int number = 0;
  // `number` receives the screen index of the display name; an empty name passes null, so XCB
  // reads $DISPLAY.
  conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
  // A failed connection is still an object that must be disconnected; nulling conn_ makes ok()
  // false.
  if (xcb_connection_has_error(conn_)) {
    xcb_disconnect(conn_);
    conn_ = nullptr;
    return;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // The rem check stops at the last screen if the index is past the end.
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Painter::~Painter() {
  if (conn_) xcb_disconnect(conn_);
}

xcb_window_t Painter::paint(int x, int y, int w, int h, uint32_t rgb) {
  xcb_window_t window = xcb_generate_id(conn_);
  // Values follow the mask's bit order, background pixel first and then override-redirect, which
  // keeps a window manager from moving the window; rgb goes in as the raw pixel value.
  uint32_t values[] = {rgb, 1};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  set_mapped(window, true);
  return window;
}

void Painter::set_mapped(xcb_window_t window, bool mapped) {
  if (mapped) {
    xcb_map_window(conn_, window);
  } else {
    xcb_unmap_window(conn_, window);
  }
  sync();
}

void Painter::sync() {
  // GetInputFocus only answers after every earlier request, so waiting on its reply is the round
  // trip.
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}
