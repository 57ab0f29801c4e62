/*
 * Wraps a reference-counted GdkPixbuf in a move-only Picture that owns exactly one reference and
 * drops it when destroyed. Pictures come from decode, which lets the loader detect the format,
 * from from_rgb, which copies caller rows, or from scaled; jpeg first flattens alpha through
 * opaque. Library failures become std::runtime_error through fail, which frees the GError. A
 * default or moved-from Picture holds no pixbuf, so width and height report 0 and rgb_at throws.
 */
#include "os/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <utility>

#include "os/base64.hpp"

namespace image {
namespace {

// The message is copied before the GError is freed, so it stays valid in the exception.
[[noreturn]] void fail(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

// An RGB copy of a picture that has an alpha channel (JPEG has none).
GdkPixbuf* opaque(GdkPixbuf* src) {
  // Without alpha, the same pixbuf comes back with an extra reference, so the caller unreferences
  // the result either way.
  if (!gdk_pixbuf_get_has_alpha(src)) return GDK_PIXBUF(g_object_ref(src));
  int w = gdk_pixbuf_get_width(src), h = gdk_pixbuf_get_height(src);
  GdkPixbuf* dst = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!dst) throw std::runtime_error("mémoire insuffisante pour l'image");
  const guchar* in = gdk_pixbuf_read_pixels(src);
  guchar* out = gdk_pixbuf_get_pixels(dst);
  int in_stride = gdk_pixbuf_get_rowstride(src), out_stride = gdk_pixbuf_get_rowstride(dst);
  for (int y = 0; y < h; ++y) {
    // Rows are addressed by rowstride because rows may be padded; the size_t cast keeps large
    // offsets from overflowing int.
    const guchar* s = in + static_cast<size_t>(y) * in_stride;
    guchar* d = out + static_cast<size_t>(y) * out_stride;
    // Alpha is discarded, not blended: a pixel (10, 20, 30, 0) becomes (10, 20, 30).
    for (int x = 0; x < w; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
  }
  return dst;
}

}  // namespace

Picture::~Picture() {
  if (pixbuf_) g_object_unref(pixbuf_);
}

// The source is left empty, so its destructor releases nothing.
Picture::Picture(Picture&& other) noexcept : pixbuf_(std::exchange(other.pixbuf_, nullptr)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    // The reference already held is released before the other's is taken.
    if (pixbuf_) g_object_unref(pixbuf_);
    pixbuf_ = std::exchange(other.pixbuf_, nullptr);
  }
  return *this;
}

Picture Picture::decode(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close() must run even after a failed write, or the loader complains when freed.
  GError* close_error = nullptr;
  // A close error is asked for only when the write succeeded, so at most one GError exists for
  // fail.
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr);
  if (!ok || !closed) {
    g_object_unref(loader);
    fail(error ? error : close_error, "image illisible");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    fail(nullptr, "image illisible");
  }
  // The loader owns its pixbuf, so a reference of our own is taken before the loader is freed.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return Picture(pixbuf);
}

Picture Picture::from_rgb(const uint8_t* pixels, int width, int height, int stride) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf) throw std::runtime_error("mémoire insuffisante pour l'image");
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  int out_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    // Each row is copied from the caller's stride into the pixbuf's own, width * 3 bytes at a
    // time.
    std::memcpy(out + static_cast<size_t>(y) * out_stride, pixels + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width) * 3);
  }
  return Picture(pixbuf);
}

int Picture::width() const {
  return pixbuf_ ? gdk_pixbuf_get_width(pixbuf_) : 0;
}
int Picture::height() const {
  return pixbuf_ ? gdk_pixbuf_get_height(pixbuf_) : 0;
}

Picture Picture::scaled(int width, int height) const {
  GdkPixbuf* out = gdk_pixbuf_scale_simple(pixbuf_, width, height, GDK_INTERP_BILINEAR);
  if (!out) throw std::runtime_error("mémoire insuffisante pour l'image");
  return Picture(out);
}

std::string Picture::jpeg(int quality) const {
  GdkPixbuf* rgb = opaque(pixbuf_);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::string q = std::to_string(quality);
  // gdk-pixbuf takes the quality as a string option.
  gboolean ok = gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "jpeg", &error, "quality", q.c_str(), nullptr);
  g_object_unref(rgb);
  if (!ok) fail(error, "encodage JPEG impossible");
  // The encoder's buffer is copied into the string and then freed with g_free.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::array<uint8_t, 3> Picture::rgb_at(int x, int y) const {
  if (!pixbuf_ || x < 0 || y < 0 || x >= width() || y >= height()) throw std::out_of_range("point hors de l'image");
  // Offsets use rowstride and the channel count, so both RGB and RGBA pixbufs work; only the first
  // three channels are returned.
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf_) +
                    static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(pixbuf_);
  return {p[0], p[1], p[2]};
}

std::string jpeg_data_url(std::string_view jpeg) {
  return "data:image/jpeg;base64," + base64::encode(jpeg);
}

}  // namespace image
