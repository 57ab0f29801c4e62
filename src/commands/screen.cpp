/*
 * Takes a JPEG of one monitor for the screen_capture command. capture computes the main window's
 * centre, optionally hides the window and waits for the desktop to redraw, then grab opens the
 * display, picks a monitor from that point, captures it, scales it to at most kMaxWidth wide and
 * returns a data URL with the final size. A guard shows the hidden window again whether the
 * capture returns or throws.
 */
#include "commands/screen.hpp"

#include <thread>

#include "os/image.hpp"
#include "os/screen_grab.hpp"

namespace screen_commands {
namespace {

Json grab(std::optional<screen_grab::Point> centre, const Options& options) {
  // A display that cannot be reached has no monitors to list.
  std::unique_ptr<screen_grab::Display> display;
  std::vector<screen_grab::Monitor> monitors;
  try {
    display = std::make_unique<screen_grab::Display>(options.display);
    monitors = display->monitors();
  } catch (const std::exception& e) {
    throw CommandError(std::string("Écrans introuvables : ") + e.what());
  }
  // An empty monitor list, or no monitor chosen, ends the command with an error.
  auto monitor = screen_grab::choose(monitors, centre);
  if (!monitor) throw CommandError("Aucun écran détecté.");
  image::Picture picture;
  try {
    picture = display->capture(*monitor);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Capture impossible : ") + e.what());
  }
  // The display connection is released before the scaling and encoding, which need only the
  // picture.
  display.reset();
  try {
    auto [w, h] = fitted_size(picture.width(), picture.height());
    // The picture is rescaled only when fitted_size reduced its width.
    if (w != picture.width()) picture = picture.scaled(w, h);
    std::string jpeg = picture.jpeg(kQuality);
    return Json{{"dataUrl", image::jpeg_data_url(jpeg)},
                {"width", static_cast<uint32_t>(picture.width())},
                {"height", static_cast<uint32_t>(picture.height())}};
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

std::pair<int, int> fitted_size(int width, int height) {
  if (width <= kMaxWidth) return {width, height};
  // The height is scaled in 64 bits to keep the aspect ratio without overflow, e.g. 3840×2160
  // gives 1920×1080; 100000×10 computes 0 and is raised to 1.
  int64_t h = static_cast<int64_t>(height) * kMaxWidth / width;
  return {kMaxWidth, static_cast<int>(std::max<int64_t>(1, h))};
}

Json capture(bool hide_window, WindowControl* window, const Options& options) {
  std::optional<screen_grab::Point> centre;
  if (window) {
    try {
      // A failing frame query only loses the centre, and the monitor is then chosen without it.
      if (auto f = window->frame()) centre = screen_grab::Point{f->x + f->width / 2, f->y + f->height / 2};
    } catch (...) {
    }
  }
  bool hidden = false;
  if (hide_window) {
    if (window) {
      try {
        window->set_visible(false);
      } catch (...) {
      }
      // Set even if hiding threw, so the guard below still tries to show the window.
      hidden = true;
    }
    // Let the desktop redraw without the window.
    std::this_thread::sleep_for(options.hide_wait);
  }
  // The window comes back whatever happens to the capture.
  struct ShowAgain {
    WindowControl* window;
    // Runs on return and on throw; errors from showing are ignored so they do not replace the
    // capture's own result or error.
    ~ShowAgain() {
      if (!window) return;
      try {
        window->set_visible(true);
      } catch (...) {
      }
    }
  } show_again{hidden ? window : nullptr};
  return grab(centre, options);
}

void register_commands(HostServices& host) {
  register_commands(host, Options{});
}

void register_commands(HostServices& host, const Options& options) {
  WindowControl* window = host.window;
  host.registry.add("screen_capture", Lane::Async, [window, options](const Args& args) -> Json {
    // hideWindow selects whether the window is hidden during the capture.
    bool hide = args.boolean("hideWindow");
    return capture(hide, window, options);
  });
}

}  // namespace screen_commands
