/*
 * Checks that os_paths::existing_folder gives back the resolved path of a real folder, whether
 * reached through `..`, `.` or a folder link, and nullopt for a missing path, a regular file or
 * the empty string.
 */
#include "os/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/temp_dir.hpp"

TEST(ExistingFolder, AcceptsOnlyFoldersThatExist) {
  TempDir tmp;
  std::string folder = tmp.mkdir("project");
  std::string file = tmp.write("notes.txt", "x");
  std::filesystem::create_directory_symlink(folder, tmp / "link");
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {folder, folder},
      {folder + "/../project/.", folder},
      {tmp / "link", folder},
      {tmp / "typed-in-the-location-bar", std::nullopt},
      {tmp / "project/missing/deeper", std::nullopt},
      {file, std::nullopt},
      {"", std::nullopt},
  };
  // The path is streamed into each failure message, so a failing case names its own input.
  for (const auto& c : cases) EXPECT_EQ(os_paths::existing_folder(c.path), c.expected) << c.path;
}
