/*
 * Runs each test once per beneath::Method, so both ways of opening folders below a descriptor are
 * held to the same rules. The test builds a tree with one link pointing outside and one pointing
 * back inside, anchors on an O_PATH descriptor of the root, and checks which relative paths
 * open_dir accepts, which it refuses with what errno, and what it creates.
 */
#include "os/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "../support/temp_dir.hpp"

namespace {

class Beneath : public ::testing::TestWithParam<beneath::Method> {};

// The name generator gives each instance a readable suffix instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Methods, Beneath, ::testing::Values(beneath::Method::Openat2, beneath::Method::Stepwise),
                         [](const auto& info) {
                           return info.param == beneath::Method::Openat2 ? "openat2" : "stepwise";
                         });

// Folders open below the descriptor; a link anywhere on the way fails the open, also
// when it points back inside, and creating never goes through one.
TEST_P(Beneath, OpensFoldersAndRefusesEveryLink) {
  TempDir tmp;
  tmp.mkdir("root/a/b");
  tmp.mkdir("outside");
  tmp.link(tmp / "outside", "root/a/out");
  tmp.link("b", "root/a/in");
  tmp.write("root/a/file", "x");
  int root = ::open((tmp / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const beneath::Method method = GetParam();

  // An empty relative path opens the anchor folder itself.
  for (const char* rel : {"", "a", "a/b"}) {
    int fd = beneath::open_dir(root, rel, false, method);
    EXPECT_GE(fd, 0) << rel << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  const struct {
    const char* rel;
    int error;
  } refused[] = {{"a/out", 0}, {"a/in", 0}, {"a/out/x", 0}, {"a/file", ENOTDIR}, {"a/none", ENOENT}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_EQ(beneath::open_dir(root, c.rel, false, method), -1) << c.rel;
    if (c.error) {
      EXPECT_EQ(errno, c.error) << c.rel;
    } else {
      EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << c.rel << ": " << std::strerror(errno);
    }
  }
  // With create set, the missing "made" would sit behind the outward link; the open must fail and
  // nothing may appear in "outside".
  EXPECT_EQ(beneath::open_dir(root, "a/out/made", true, method), -1);
  EXPECT_FALSE(std::filesystem::exists(tmp / "outside/made"));

  // Both "new" and "er" are missing, so creation must make every missing level, not just the last.
  int made = beneath::open_dir(root, "a/new/er", true, method);
  EXPECT_GE(made, 0) << std::strerror(errno);
  if (made >= 0) ::close(made);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "root/a/new/er"));
  ::close(root);
}

}  // namespace
