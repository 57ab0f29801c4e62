#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge/json.hpp"
#include "os/image.hpp"

// Decodes the JPEG of a {dataUrl, width, height} result, checking that it is one.
inline image::Picture picture_of(const Json& shot) {
  std::string data_url = shot["dataUrl"].get<std::string>();
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(data_url.substr(0, prefix.size()), prefix);
  gsize size = 0;
  guchar* bytes = g_base64_decode(data_url.substr(prefix.size()).c_str(), &size);
  std::string jpeg(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  return image::Picture::decode(jpeg);
}
