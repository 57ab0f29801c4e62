#include "app/ui_gl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// GL stays out of the window process during start-up only: what the user set is kept, and
// after restore() the environment (which the web process and every child program inherit)
// is exactly what it was.
TEST(UiGl, HidesGlDuringStartUpAndRestoresTheEnvironment) {
  const struct {
    std::optional<std::string> gdk_gl, egl_vendors, opt_out;
    std::optional<std::string> during_gdk_gl, during_egl_vendors;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "disable", "/dev/null"},
      {"always", std::nullopt, std::nullopt, "always", "/dev/null"},
      {std::nullopt, "/etc/my-vendor.json", std::nullopt, "disable", "/etc/my-vendor.json"},
      {std::nullopt, std::nullopt, "1", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "0", "disable", "/dev/null"},
  };
  for (const auto& c : cases) {
    put("GDK_GL", c.gdk_gl);
    put("__EGL_VENDOR_LIBRARY_FILENAMES", c.egl_vendors);
    put("SKERROW_UI_GL", c.opt_out);
    ui_gl::keep_out();
    EXPECT_EQ(env("GDK_GL"), c.during_gdk_gl);
    EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), c.during_egl_vendors);
    // The page's process gets its EGL display back but not GTK's GL probe.
    ui_gl::restore_egl();
    EXPECT_EQ(env("GDK_GL"), c.during_gdk_gl);
    EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), c.egl_vendors);
    ui_gl::restore();
    EXPECT_EQ(env("GDK_GL"), c.gdk_gl);
    EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), c.egl_vendors);
    // A second restore changes nothing.
    ui_gl::restore();
    EXPECT_EQ(env("GDK_GL"), c.gdk_gl);
  }
  put("GDK_GL", std::nullopt);
  put("__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt);
  put("SKERROW_UI_GL", std::nullopt);
}

}  // namespace
