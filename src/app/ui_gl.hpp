#pragma once

// The window process needs no OpenGL: the page is drawn without GPU compositing and its
// frames reach the window as plain images. GTK and WebKit still open a GL display while
// they start, which maps Mesa and LLVM into this process (about 30 MiB PSS, and 240 ms before
// the page's process can start). keep_out() hides GL from them for the start; the
// environment is then put back in two steps, so that the page's process finds its EGL
// display but skips GTK's own GL probe, and every program started later sees the
// environment as it was given. SKERROW_UI_GL=1 leaves everything as it is.
namespace ui_gl {

// Before gtk_init.
void keep_out();
// Once the web context exists, before the page's process starts.
void restore_egl();
// Once the page's process has started.
void restore();

}  // namespace ui_gl
