#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/image.hpp"

// Monitors and their pixels on an X11 display (RandR monitors when the server has them,
// the whole screen otherwise).
namespace screen_grab {

struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

struct Point {
  int x = 0, y = 0;
};

// Each stage fails with its own kind of error, carrying the underlying text.
struct ConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Display {
 public:
  // `name` as in DISPLAY; empty: the environment's. Throws ConnectError.
  explicit Display(const std::string& name = "");
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Throws ListError.
  std::vector<Monitor> monitors();
  // The area's pixels at native resolution. Throws CaptureError.
  image::Picture capture(const Monitor& area);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The monitor holding the point; else the primary one; else the first listed; none when
// the list is empty.
std::optional<Monitor> choose(const std::vector<Monitor>& monitors, std::optional<Point> centre);

}  // namespace screen_grab
