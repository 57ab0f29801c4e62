/*
 * Reads monitor geometry and pixels from an X11 server over XCB. Display connects once and keeps
 * the connection and the chosen screen in Impl, which monitors and capture share. monitors asks
 * RandR 1.5 for its monitor list and falls back to one monitor covering the whole root window when
 * the extension or that version is missing. capture fetches an area of the root window in
 * horizontal strips of Z-pixmap data and turns each pixel, whatever its byte order and channel
 * masks, into packed 8-bit RGB; choose picks one listed monitor for a point.
 */
#include "os/screen_grab.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace screen_grab {
namespace {

// Rows fetched per request, so that a very large monitor never needs one huge reply.
constexpr size_t kStripBytes = 16u << 20;

// One colour channel of a pixel: its mask, the bit where it starts and its largest value once
// shifted down.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
};

// Finds the mask's lowest set bit; for the 16-bit red mask 0xF800 the shift is 11 and max is 0x1F
// = 31. An empty mask keeps max 0, which scale reads as a channel that is always 0.
Channel channel(uint32_t mask) {
  Channel c{mask, 0, 0};
  if (!mask) return c;
  while (!((mask >> c.shift) & 1)) ++c.shift;
  c.max = mask >> c.shift;
  return c;
}

uint8_t scale(uint32_t pixel, const Channel& c) {
  if (!c.max) return 0;
  uint32_t v = (pixel & c.mask) >> c.shift;
  // Rounds the channel to 0–255: with max 31, v 16 gives (4080 + 15) / 31 = 132 and v 31 gives
  // 255; an 8-bit channel is passed through unchanged.
  return static_cast<uint8_t>(c.max == 255 ? v : (v * 255 + c.max / 2) / c.max);
}

std::string x_error_text(const xcb_generic_error_t* e) {
  return "erreur X11 " + std::to_string(e->error_code) + " (requête " + std::to_string(e->major_code) + ")";
}

}  // namespace

struct Display::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
};

Display::Display(const std::string& name) : impl_(std::make_unique<Impl>()) {
  int screen_number = 0;
  // Used only in the error text; xcb_connect is handed nullptr for an empty name.
  const char* display = name.empty() ? std::getenv("DISPLAY") : name.c_str();
  impl_->conn = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
  if (int err = xcb_connection_has_error(impl_->conn)) {
    xcb_disconnect(impl_->conn);
    impl_->conn = nullptr;
    std::string shown = display && *display ? display : "(DISPLAY non défini)";
    throw ConnectError("connexion à l'écran X11 " + shown + " impossible (code " + std::to_string(err) + ")");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl_->conn));
  // Steps to the screen number named by the connection string; a number past the server's list
  // leaves rem at 0.
  for (int i = 0; it.rem && i < screen_number; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(impl_->conn);
    impl_->conn = nullptr;
    throw ConnectError("écran X11 " + std::to_string(screen_number) + " introuvable");
  }
  impl_->screen = it.data;
}

Display::~Display() {
  if (impl_->conn) xcb_disconnect(impl_->conn);
}

std::vector<Monitor> Display::monitors() {
  xcb_connection_t* c = impl_->conn;
  // The fallback when RandR monitors can't be listed: the whole root window as one primary
  // monitor.
  Monitor whole{0, 0, impl_->screen->width_in_pixels, impl_->screen->height_in_pixels, true};
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return {whole};
  xcb_generic_error_t* error = nullptr;
  auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &error);
  if (error) {
    std::string text = x_error_text(error);
    free(error);
    throw ListError(text);
  }
  // Monitor listing arrived in RandR 1.5, so an older server gets the single whole-screen monitor.
  bool has_monitors = version && (version->major_version > 1 || version->minor_version >= 5);
  free(version);
  if (!has_monitors) return {whole};

  // The final 1 asks for active monitors only.
  auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, impl_->screen->root, 1), &error);
  if (error || !reply) {
    std::string text = error ? x_error_text(error) : "réponse RandR absente";
    free(error);
    free(reply);
    throw ListError(text);
  }
  std::vector<Monitor> list;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    list.push_back(Monitor{m->x, m->y, m->width, m->height, m->primary != 0});
  }
  free(reply);
  return list;
}

image::Picture Display::capture(const Monitor& area) {
  xcb_connection_t* c = impl_->conn;
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (area.width <= 0 || area.height <= 0) throw CaptureError("zone vide");

  // How the root window's pixels are laid out: bits per pixel and the colour masks.
  uint8_t depth = impl_->screen->root_depth;
  int bits = 0, pad = 32;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    // The pixmap format matching the root depth gives bits per pixel and row padding; when none
    // matches, bits stays 0 and is refused below.
    if (it.data->depth == depth) bits = it.data->bits_per_pixel, pad = it.data->scanline_pad;
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(impl_->screen); d.rem && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == impl_->screen->root_visual) visual = v.data;
    }
  }
  // Only true-colour and direct-colour visuals carry the red, green and blue masks used below;
  // other classes and pixel sizes are refused.
  if (!visual || (bits != 16 && bits != 24 && bits != 32) ||
      (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
    throw CaptureError("format de pixels non pris en charge (profondeur " + std::to_string(depth) + ")");
  }
  const Channel red = channel(visual->red_mask), green = channel(visual->green_mask), blue = channel(visual->blue_mask);
  // Tells how a pixel's bytes are ordered in the image data, so the loop below can assemble them
  // into one value.
  const bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const int bytes_per_pixel = bits / 8;
  // Row length in bytes, rounded up to the scanline pad: 1920 pixels at 32 bits with pad 32 give
  // 7680; 3 pixels at 24 bits give 72 bits, rounded to 96, so 12 bytes.
  const size_t stride = ((static_cast<size_t>(area.width) * bits + pad - 1) / pad) * pad / 8;

  std::vector<uint8_t> rgb(static_cast<size_t>(area.width) * area.height * 3);
  // How many rows fit in kStripBytes, at least 1: with a 7680-byte stride, 16777216 / 7680 gives
  // 2184 rows per request.
  const int rows_per_strip = static_cast<int>(std::max<size_t>(1, kStripBytes / stride));
  for (int top = 0; top < area.height; top += rows_per_strip) {
    int rows = std::min(rows_per_strip, area.height - top);
    xcb_generic_error_t* error = nullptr;
    auto* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->screen->root,
                                          static_cast<int16_t>(area.x), static_cast<int16_t>(area.y + top),
                                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(rows), ~0u),
                            &error);
    if (error || !reply) {
      std::string text = error ? x_error_text(error) : "image X11 absente";
      free(error);
      free(reply);
      throw CaptureError(text);
    }
    const uint8_t* data = xcb_get_image_data(reply);
    size_t length = static_cast<size_t>(xcb_get_image_data_length(reply));
    // Rows are read at stride * y, so a reply shorter than the strip would be read past its end.
    if (length < stride * rows) {
      free(reply);
      throw CaptureError("image X11 tronquée");
    }
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = data + stride * y;
      uint8_t* out = rgb.data() + (static_cast<size_t>(top + y) * area.width) * 3;
      for (int x = 0; x < area.width; ++x, row += bytes_per_pixel, out += 3) {
        uint32_t pixel = 0;
        for (int b = 0; b < bytes_per_pixel; ++b) {
          // With LSB-first order the first byte is the lowest, otherwise the highest: a 24-bit
          // pixel's three bytes go to shifts 0, 8, 16 or 16, 8, 0.
          int shift = lsb_first ? 8 * b : 8 * (bytes_per_pixel - 1 - b);
          pixel |= static_cast<uint32_t>(row[b]) << shift;
        }
        out[0] = scale(pixel, red);
        out[1] = scale(pixel, green);
        out[2] = scale(pixel, blue);
      }
    }
    free(reply);
  }
  // The buffer is tightly packed RGB, so a row is width * 3 bytes.
  return image::Picture::from_rgb(rgb.data(), area.width, area.height, area.width * 3);
}

std::optional<Monitor> choose(const std::vector<Monitor>& monitors, std::optional<Point> centre) {
  if (centre) {
    for (const auto& m : monitors) {
      // Containment is half-open, so a point on a monitor's right or bottom edge belongs to its
      // neighbour; with overlapping monitors the first listed wins.
      if (centre->x >= m.x && centre->x < m.x + m.width && centre->y >= m.y && centre->y < m.y + m.height) return m;
    }
  }
  for (const auto& m : monitors) {
    if (m.primary) return m;
  }
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

}  // namespace screen_grab
