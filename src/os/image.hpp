#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

// Pictures for the screenshot commands: decode, resize, JPEG-encode (gdk-pixbuf underneath).
// Failures throw std::runtime_error with the image library's own text.
namespace image {

class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // The format is recognised from the content (PNG, JPEG…).
  static Picture decode(std::string_view bytes);
  // Copies 8-bit RGB (3 bytes a pixel) rows of `stride` bytes.
  static Picture from_rgb(const uint8_t* pixels, int width, int height, int stride);

  int width() const;
  int height() const;
  // Bilinear (triangle) resampling.
  Picture scaled(int width, int height) const;
  // JPEG with the given quality (1 to 100); alpha is dropped.
  std::string jpeg(int quality) const;
  std::array<uint8_t, 3> rgb_at(int x, int y) const;

 private:
  explicit Picture(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  GdkPixbuf* pixbuf_ = nullptr;
};

// "data:image/jpeg;base64," followed by the Base64 of the JPEG bytes.
std::string jpeg_data_url(std::string_view jpeg);

}  // namespace image
