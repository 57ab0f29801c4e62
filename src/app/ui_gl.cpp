#include "app/ui_gl.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace ui_gl {
namespace {

struct Hidden {
  const char* name;
  const char* value;
  bool set = false;  // set by keep_out(), to be removed by restore()
};

// GDK_GL=disable: GTK skips probing GLX when it opens the display. No EGL vendor: WebKit's
// display in this process finds no EGL and draws the page's frames without it.
Hidden hidden[] = {{"GDK_GL", "disable"}, {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"}};

}  // namespace

void keep_out() {
  const char* wanted = std::getenv("SKERROW_UI_GL");
  if (wanted && std::strcmp(wanted, "1") == 0) return;
  for (Hidden& h : hidden) {
    // A value the user chose stays theirs, for this process and its children.
    if (std::getenv(h.name)) continue;
    setenv(h.name, h.value, 0);
    h.set = true;
  }
}

void restore() {
  for (Hidden& h : hidden) {
    if (h.set) unsetenv(h.name);
    h.set = false;
  }
}

}  // namespace ui_gl
