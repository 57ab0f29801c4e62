#pragma once
#include <chrono>
#include <string>

#include "bridge/json.hpp"
#include "bridge/registry.hpp"

// screen_capture: a JPEG of the monitor the main window stands on, optionally with the
// window hidden while the picture is taken.
namespace screen_commands {

inline constexpr int kMaxWidth = 1920;
inline constexpr int kQuality = 82;

struct Options {
  std::string display;  // as in DISPLAY; empty: the environment's
  std::chrono::milliseconds hide_wait{380};
};

// The size a capture of width × height is reduced to.
std::pair<int, int> fitted_size(int width, int height);

Json capture(bool hide_window, WindowControl* window, const Options& options = {});

void register_commands(HostServices& host);
void register_commands(HostServices& host, const Options& options);

}  // namespace screen_commands
