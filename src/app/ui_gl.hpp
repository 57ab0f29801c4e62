#pragma once

// The window process needs no OpenGL: the page is drawn without GPU compositing and its
// frames reach the window as plain images. GTK and WebKit still open a GL display while
// they start, which maps Mesa and LLVM into this process (about 25 MiB and 200 ms here).
// keep_out() hides GL from them for the start; restore() puts the environment back as it
// was before the web process or any child program starts, so they see GL as usual.
// SKERROW_UI_GL=1 leaves everything as it is.
namespace ui_gl {

// Before gtk_init.
void keep_out();
// Once the web context exists, before the page loads.
void restore();

}  // namespace ui_gl
