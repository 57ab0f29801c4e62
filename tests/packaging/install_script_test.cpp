// packaging/install.sh, run as a user would with a throwaway HOME: the launcher it writes
// must pass desktop-file-validate and really start the installed program, whatever the
// folder's name holds; and it must never replace what is not a Skerrow install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/python_server.hpp"
#include "../support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const char* kId = "app.tolva.desktop";

std::string sh_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

// An unpacked release tarball: install.sh, the launcher template, the metadata, an icon and
// a `skerrow` that writes the path it was started as into the file RAN names.
std::string make_release(const TempDir& dir) {
  std::string tree = dir.mkdir("release/skerrow-0.2.0");
  std::string packaging = support_file("../../packaging");
  fs::copy_file(packaging + "/install.sh", tree + "/install.sh");
  fs::copy_file(packaging + "/" + kId + ".desktop", tree + "/" + kId + ".desktop");
  fs::copy_file(packaging + "/" + kId + ".metainfo.xml", tree + "/" + kId + ".metainfo.xml");
  dir.write("release/skerrow-0.2.0/icons/hicolor/scalable/apps/app.tolva.desktop.svg", "<svg/>");
  dir.write("release/skerrow-0.2.0/skerrow", "#!/bin/sh\nprintf '%s' \"$0\" > \"$RAN\"\n");
  ::chmod((tree + "/skerrow").c_str(), 0755);
  ::chmod((tree + "/install.sh").c_str(), 0755);
  return tree;
}

// install.sh with HOME (and the install folder, when given) set; its exit status.
int install(const std::string& tree, const std::string& home, const std::string& target = "") {
  std::string env = "HOME=" + sh_quoted(home) + " XDG_DATA_HOME=";
  if (!target.empty()) env += " SKERROW_INSTALL_DIR=" + sh_quoted(target);
  return run(env + " " + sh_quoted(tree + "/install.sh") + " >/dev/null 2>&1");
}

TEST(InstallScript, LauncherStartsTheProgramWhateverTheFolderIsNamed) {
  TempDir dir;
  std::string tree = make_release(dir);
  for (const char* name :
       {"plain", "a&b", "a|b", "with space", "100%", "cost$HOME", "say\"hi\"", "back\\slash", "tick`s", "it's"}) {
    SCOPED_TRACE(name);
    std::string home = dir.mkdir(std::string("homes/") + name);
    ASSERT_EQ(install(tree, home), 0);
    std::string target = home + "/.local/opt/skerrow";
    EXPECT_TRUE(fs::exists(target + "/skerrow"));
    std::string entry = home + "/.local/share/applications/" + kId + ".desktop";
    EXPECT_EQ(run("desktop-file-validate " + sh_quoted(entry)), 0) << read_all(entry);
    // GLib looks the program up before it turns "%%" back into "%", so no launcher it
    // reads can start a program whose path holds "%"; the entry is still valid.
    if (std::string(name).find('%') != std::string::npos) continue;
    std::string ran = dir / "ran";
    fs::remove(ran);
    ASSERT_EQ(run("RAN=" + sh_quoted(ran) + " gio launch " + sh_quoted(entry) + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_for_file(ran)) << read_all(entry);
    EXPECT_EQ(read_all(ran), target + "/skerrow") << read_all(entry);
  }
}

TEST(InstallScript, ReplacesOnlyAPreviousSkerrowInstall) {
  TempDir dir;
  std::string tree = make_release(dir);
  std::string home = dir.mkdir("home");
  struct Case {
    const char* name;
    const char* target;  // under home
    const char* prepare;
    bool installs;
  } cases[] = {
      {"a file", "Applications/other-app.AppImage", "file", false},
      {"a folder of other things", "Applications", "other", false},
      {"an empty folder", "empty", "empty", true},
      {"a missing folder", "new/skerrow", "", true},
      {"a previous install", ".local/opt/skerrow", "previous", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string target = home + "/" + k.target;
    std::string prepare = k.prepare;
    if (prepare == "file") dir.write(std::string("home/") + k.target, "someone else's program");
    if (prepare == "other") dir.write(std::string("home/") + k.target + "/other-app.AppImage", "keep");
    if (prepare == "empty") dir.mkdir(std::string("home/") + k.target);
    if (prepare == "previous") {
      ASSERT_EQ(install(tree, home, target), 0);
      dir.write(std::string("home/") + k.target + "/stale.txt", "from the old version");
    }
    EXPECT_EQ(install(tree, home, target) == 0, k.installs);
    if (prepare == "file") {
      EXPECT_EQ(read_all(target), "someone else's program");
    }
    if (prepare == "other") {
      EXPECT_EQ(read_all(target + "/other-app.AppImage"), "keep");
    }
    if (k.installs) {
      EXPECT_TRUE(fs::exists(target + "/skerrow"));
      EXPECT_TRUE(fs::exists(target + "/.skerrow-install"));
      EXPECT_FALSE(fs::exists(target + "/stale.txt"));
      for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind(".skerrow-install.", 0), std::string::npos) << e.path();
    }
  }
}

}  // namespace
