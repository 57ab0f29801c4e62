#include "app/ui_gl.hpp"

#include <cstdlib>
#include <cstring>

namespace ui_gl {
namespace {

struct Hidden {
  const char* name;
  const char* value;
  bool set = false;  // by keep_out(), so ours to remove
};

// GTK skips probing GLX when it opens the display.
Hidden gdk_gl{"GDK_GL", "disable"};
// No EGL vendor: WebKit's display in this process finds no EGL and shows the page's frames
// without it.
Hidden egl_vendors{"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"};

void hide(Hidden& h) {
  // A value the user chose stays theirs, for this process and its children.
  if (std::getenv(h.name)) return;
  setenv(h.name, h.value, 0);
  h.set = true;
}

void put_back(Hidden& h) {
  if (h.set) unsetenv(h.name);
  h.set = false;
}

}  // namespace

void keep_out() {
  const char* wanted = std::getenv("SKERROW_UI_GL");
  if (wanted && std::strcmp(wanted, "1") == 0) return;
  hide(gdk_gl);
  hide(egl_vendors);
}

void restore_egl() {
  put_back(egl_vendors);
}

void restore() {
  put_back(gdk_gl);
  put_back(egl_vendors);
}

}  // namespace ui_gl
