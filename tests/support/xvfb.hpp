#pragma once
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string>

// A virtual X display of the test's own (Xvfb), for tests that change what is on screen
// or how the monitors are laid out without disturbing anything else on $DISPLAY.
class PrivateXvfb {
 public:
  PrivateXvfb(int width, int height);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& name() const { return name_; }  // ":N", empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A client connection that paints plain rectangles as windows of one colour.
class Painter {
 public:
  explicit Painter(const std::string& display);  // "" : $DISPLAY
  ~Painter();
  bool ok() const { return conn_ != nullptr; }
  xcb_connection_t* connection() const { return conn_; }
  xcb_window_t root() const { return screen_->root; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }

  // A mapped window filled with 0xRRGGBB, above everything painted before it.
  xcb_window_t paint(int x, int y, int w, int h, uint32_t rgb);
  void set_mapped(xcb_window_t window, bool mapped);
  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};
