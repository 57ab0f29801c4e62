/*
 * Tests walk_files, which reports files under a root by relative path, depth first in directory
 * order, and stops when the visit callback returns false. It skips hidden entries, names the prune
 * callback accepts, links and ignored paths. Inside a git repository the ignore rules come from
 * .gitignore, info/exclude and the global excludes file; .ignore files apply everywhere. The
 * WalkRepo fixture builds a repository with its own global configuration, and results are checked
 * against fixed lists and against git ls-files on the same tree. Other tests cover odd entries,
 * capped rules files and a folder swapped for a link mid-walk.
 */
#include "os/walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "os/ignore.hpp"

namespace {

// A matching name is skipped whether it is a folder or a file, as the file "out" in the fixture
// shows.
const std::set<std::string> kPruned = {"node_modules", "dist", "out"};

std::vector<std::string> walk(const std::string& root) {
  std::vector<std::string> files;
  walk_files(
      root, [](std::string_view name) { return kPruned.count(std::string(name)) != 0; },
      [&](const WalkFile& f) {
        // rel is relative to the root with "/" between parts, matching git's own paths in the
        // comparisons below.
        files.emplace_back(f.rel);
        // Returning true asks the walk to go on.
        return true;
      });
  return files;
}

std::set<std::string> walk_set(const std::string& root) {
  auto v = walk(root);
  return {v.begin(), v.end()};
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// git's own answer: the untracked files it does not ignore.
std::set<std::string> git_untracked(const std::string& repo) {
  // -z separates names with NUL and turns off quoting, so unusual names come back as they are.
  // --exclude-standard applies .gitignore, info/exclude and the global excludes file.
  std::string out = run("git -C '" + repo + "' ls-files -z --others --exclude-standard");
  std::set<std::string> files;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\0', pos);
    // Each name ends in NUL, so pos passes the size after the last one; a missing final NUL still
    // keeps the rest.
    if (end == std::string::npos) end = out.size();
    files.insert(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return files;
}

class WalkRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Git's global configuration, read by git itself and by the walker.
    dir.write("gitconfig", "[user]\n\tname = t\n[core]\n\texcludesFile = " + dir.path() + "/global-ignore\n");
    dir.write("global-ignore", "*.global\n");
    // echo runs only if git init succeeds, so "ok" proves the repository exists before anything is
    // written into .git.
    ASSERT_EQ(run("git init -q '" + repo() + "' && echo ok"), "ok\n");
    // Files below exercise each rule: negation, a leading slash that anchors, folder-only rules,
    // ** patterns, an escaped # and !, trailing spaces dropped unless escaped, and a character
    // class.
    dir.write("repo/.gitignore",
              "# a comment\n"
              "*.log\n"
              "!keep.log\n"
              "/build-out/\n"
              "docs/*.tmp\n"
              "**/gen/**\n"
              "\\#hash.txt\n"
              "trailing.txt   \n"
              "space\\ \n"
              "logs/\n"
              "\\!bang.txt\n"
              "[Cc]ache-*.dat\n");
    dir.write("repo/.git/info/exclude", "excluded.txt\n");
    dir.write("repo/.ignore", "by-dot-ignore.txt\n");
    // A deeper .gitignore can re-include with "!", so sub/b.log is kept while sub/c.log stays
    // ignored by the root's *.log.
    dir.write("repo/sub/.gitignore", "!b.log\nlocal.txt\n");
    for (const char* f : {"main.c",
                          "a.log",
                          "keep.log",
                          "sub/b.log",
                          "sub/c.log",
                          "sub/keep.log",
                          "build-out/x.txt",
                          "sub/build-out/y.txt",
                          "docs/a.tmp",
                          "docs/deep/a.tmp",
                          "x/gen/y/z.c",
                          "gen/z.c",
                          "#hash.txt",
                          "trailing.txt",
                          "space ",
                          "logs",
                          "sub/logs/f.txt",
                          "!bang.txt",
                          "Cache-1.dat",
                          "cache-2.dat",
                          "xache-3.dat",
                          "excluded.txt",
                          "sub/excluded.txt",
                          "by-dot-ignore.txt",
                          "local.txt",
                          "sub/local.txt",
                          "w.global",
                          ".env",
                          ".github/workflow.yml",
                          "node_modules/m.js",
                          "sub/dist/d.js",
                          "out",
                          "sub/s\xC3\xA9.txt"}) {
      dir.write(std::string("repo/") + f, "x\n");
    }
    // Links to a file and to a folder; the walker reports neither.
    dir.link("main.c", "repo/link-to-file");
    dir.link("sub", "repo/link-to-dir");
  }
  std::string repo() const { return dir / "repo"; }

  // dir is declared before the ScopedEnv members that take its paths, so it is built first and
  // destroyed last.
  TempDir dir;
  ScopedEnv global_config{"GIT_CONFIG_GLOBAL", dir / "gitconfig"};
  // Keeps the host's system-wide git configuration out of the test.
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

// git's list less what the walker skips on its own: hidden entries, pruned names, links
// and the rules of .ignore files.
std::set<std::string> git_view(const std::string& repo) {
  std::set<std::string> out;
  for (const auto& f : git_untracked(repo)) {
    // A path counts as hidden when any of its parts starts with a dot.
    bool hidden = f[0] == '.' || f.find("/.") != std::string::npos;
    bool pruned = false;
    size_t pos = 0;
    // Checks each "/"-separated part, the last one included; pos ends one past the size after the
    // final part.
    while (pos <= f.size()) {
      size_t end = f.find('/', pos);
      if (end == std::string::npos) end = f.size();
      pruned = pruned || kPruned.count(f.substr(pos, end - pos));
      pos = end + 1;
    }
    // The .ignore rule is removed here, since git does not read .ignore files.
    if (hidden || pruned || f.rfind("link-to-", 0) == 0 || f == "by-dot-ignore.txt") continue;
    out.insert(f);
  }
  return out;
}

TEST_F(WalkRepo, ObeysEveryIgnoreSourceInsideARepository) {
  std::set<std::string> expected = {"main.c",          "keep.log", "sub/b.log",   "sub/keep.log", "sub/build-out/y.txt",
                                    "docs/deep/a.tmp", "logs",     "xache-3.dat", "local.txt",    "sub/s\xC3\xA9.txt"};
  EXPECT_EQ(walk_set(repo()), expected);
}

TEST_F(WalkRepo, AgreesWithGit) {
  std::set<std::string> from_git = git_view(repo());
  // Requiring a few files keeps an empty answer from git from passing as agreement.
  ASSERT_GT(from_git.size(), 5u);
  EXPECT_EQ(walk_set(repo()), from_git);
}

TEST_F(WalkRepo, RulesOfTheRootsParentsApply) {
  // Walking sub alone: the repository's rules above it still apply, deeper ones first.
  dir.write("repo/sub/other.global", "x\n");
  EXPECT_EQ(walk_set(repo() + "/sub"),
            (std::set<std::string>{"b.log", "keep.log", "build-out/y.txt", "s\xC3\xA9.txt"}));
}

TEST_F(WalkRepo, GlobalExcludesDefaultToTheXdgIgnoreFile) {
  // Without core.excludesFile, git reads its global rules from $XDG_CONFIG_HOME/git/ignore, so
  // main.c goes and w.global comes back.
  dir.write("gitconfig", "[user]\n\tname = t\n");
  dir.write("xdg/git/ignore", "main.c\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir / "xdg");
  auto files = walk_set(repo());
  EXPECT_EQ(files.count("main.c"), 0u);
  EXPECT_EQ(files.count("w.global"), 1u);
  EXPECT_EQ(files, git_view(repo()));
}

TEST_F(WalkRepo, TrickierPatternsAgreeWithGit) {
  dir.write("repo/.gitignore",
            "/*.txt\n"
            "a/**/b.txt\n"
            "**/deep\n"
            "vendor/\n"
            "!vendor/keep.c\n"
            "[0-9]*.bak\n"
            "?.tmp\n"
            "foo/*\n"
            "!foo/bar\n"
            "*.o\n"
            "!important.o\n"
            "odd[!a-c].md\n");
  // A deeper "!*.o" re-includes object files under sub, and "/only-here.txt" anchors to sub
  // itself, not sub/k.
  dir.write("repo/sub/.gitignore", "/only-here.txt\nnested/\n!*.o\n");
  for (const char* f : {"top.txt",
                        "d/top.txt",
                        "a/b.txt",
                        "a/x/y/b.txt",
                        "x/a/b.txt",
                        "deep",
                        "q/deep/f.c",
                        "q/deep",
                        "vendor/keep.c",
                        "vendor/x.c",
                        "1.bak",
                        "x1.bak",
                        "a.tmp",
                        "ab.tmp",
                        "foo/bar",
                        "foo/baz",
                        "x.o",
                        "important.o",
                        "sub/y.o",
                        "sub/only-here.txt",
                        "sub/k/only-here.txt",
                        "sub/nested/f",
                        "nested/f",
                        "oddd.md",
                        "odda.md",
                        "sub/x/a/b.txt"}) {
    std::error_code ec;
    // Each path is cleared first, so the write starts from nothing at that place.
    std::filesystem::remove_all(dir / ("repo/" + std::string(f)), ec);
    if (std::string(f) == "q/deep") continue;  // a folder, made by q/deep/f.c
    dir.write(std::string("repo/") + f, "x\n");
  }
  std::set<std::string> from_git = git_view(repo());
  // Both must be in git's answer, so the negations are known to take effect before the walker is
  // compared.
  EXPECT_EQ(from_git.count("foo/bar"), 1u);
  EXPECT_EQ(from_git.count("sub/y.o"), 1u);
  EXPECT_EQ(walk_set(repo()), from_git);
}

TEST(Walk, GitignoreOutsideARepositoryIsNotObeyedButIgnoreFilesAre) {
  TempDir dir;
  dir.write(".gitignore", "*.txt\n");
  dir.write(".ignore", "*.md\n!keep.md\n");
  dir.write("a.txt", "");
  dir.write("b.md", "");
  dir.write("keep.md", "");
  dir.write("sub/c.md", "");
  // Outside a repository .gitignore is skipped, so a.txt stays, while .ignore also reaches the
  // subfolder and hides sub/c.md.
  EXPECT_EQ(walk_set(dir.path()), (std::set<std::string>{"a.txt", "keep.md"}));
}

TEST(Walk, DepthFirstInDirectoryOrderAndStopsWhenAsked) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.write("d" + std::to_string(i) + "/f.txt", "");
  dir.write("top.txt", "");
  auto all = walk(dir.path());
  ASSERT_EQ(all.size(), 6u);
  // Each folder's file comes right where the folder comes in the listing.
  std::vector<std::string> order;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    // Each folder holds one f.txt, so the expected order is the listing with each folder replaced
    // by its file.
    order.push_back(e.is_directory() ? name + "/f.txt" : name);
  }
  EXPECT_EQ(all, order);
  size_t seen = 0;
  // The visit callback returns false on its third call, and no fourth call may follow.
  walk_files(
      dir.path(), [](std::string_view) { return false; }, [&](const WalkFile&) { return ++seen < 3; });
  EXPECT_EQ(seen, 3u);
}

TEST(Walk, BrokenLinksPipesAndVanishedFoldersAreSkippedSilently) {
  TempDir dir;
  dir.write("a.txt", "");
  dir.link("missing-target", "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  dir.write("gone/b.txt", "");
  // Removing a folder while the walk is inside another one: the walk goes on.
  std::vector<std::string> seen;
  walk_files(
      dir.path(), [](std::string_view) { return false; },
      [&](const WalkFile& f) {
        seen.emplace_back(f.rel);
        std::filesystem::remove_all(dir / "gone");
        return true;
      });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "a.txt"), 1);
  // Only a.txt, plus gone/b.txt if the walk entered gone before it was removed, may appear; the
  // dangling link and the pipe never do.
  for (const auto& s : seen) EXPECT_TRUE(s == "a.txt" || s == "gone/b.txt") << s;
}

// Rules and git files inside the walked tree are read only as regular files of at most
// kMaxRulesFileBytes, never through a link: a link to a device or a pipe, or a huge file,
// must neither hang the walk nor fill the memory; such a file counts as absent.
TEST(Walk, RulesFilesAreReadOnlyWhenSmallRegularAndNotLinks) {
  TempDir tmp;
  tmp.write("elsewhere/rules", "*.log\n");
  ASSERT_EQ(::mkfifo((tmp / "elsewhere/pipe").c_str(), 0600), 0);
  std::string exact = "*.log\n";
  // exact is kMaxRulesFileBytes long, so adding one byte crosses the cap.
  exact.resize(kMaxRulesFileBytes, '#');  // the rest is one long comment line
  auto fifo = [&](const std::string& rel) { ASSERT_EQ(::mkfifo((tmp / rel).c_str(), 0600), 0); };
  // A .git/info folder makes the case folder a repository to the walker, so its .gitignore and
  // exclude files come into play.
  auto repo = [&](const std::string& dir) { tmp.mkdir(dir + "/.git/info"); };
  const struct {
    const char* name;
    std::function<void(const std::string& dir)> make;
    bool obeyed;
  } cases[] = {
      {"regular .ignore", [&](const std::string& d) { tmp.write(d + "/.ignore", "*.log\n"); }, true},
      {".ignore of exactly the cap", [&](const std::string& d) { tmp.write(d + "/.ignore", exact); }, true},
      {".ignore one byte over the cap", [&](const std::string& d) { tmp.write(d + "/.ignore", exact + "#"); }, false},
      {".ignore linked to /dev/zero", [&](const std::string& d) { tmp.link("/dev/zero", d + "/.ignore"); }, false},
      {".ignore as a pipe", [&](const std::string& d) { fifo(d + "/.ignore"); }, false},
      {".ignore linked to a pipe", [&](const std::string& d) { tmp.link(tmp / "elsewhere/pipe", d + "/.ignore"); },
       false},
      {".ignore linked to rules outside",
       [&](const std::string& d) { tmp.link(tmp / "elsewhere/rules", d + "/.ignore"); }, false},
      {".gitignore linked to rules outside",
       [&](const std::string& d) {
         repo(d);
         tmp.link(tmp / "elsewhere/rules", d + "/.gitignore");
       },
       false},
      {".gitignore linked to /dev/zero",
       [&](const std::string& d) {
         repo(d);
         tmp.link("/dev/zero", d + "/.gitignore");
       },
       false},
      {"info/exclude linked to /dev/zero",
       [&](const std::string& d) {
         repo(d);
         tmp.link("/dev/zero", d + "/.git/info/exclude");
       },
       false},
      {"info/exclude as a pipe",
       [&](const std::string& d) {
         repo(d);
         fifo(d + "/.git/info/exclude");
       },
       false},
      {"regular info/exclude",
       [&](const std::string& d) {
         repo(d);
         tmp.write(d + "/.git/info/exclude", "*.log\n");
       },
       true},
      {".git file linked to /dev/zero", [&](const std::string& d) { tmp.link("/dev/zero", d + "/.git"); }, false},
      {".git file as a pipe", [&](const std::string& d) { fifo(d + "/.git"); }, false},
      {".git file naming a git folder",
       [&](const std::string& d) {
         // A .git file naming another folder makes that folder's info/exclude apply; here it lies
         // one level above ws.
         tmp.write(d + "/.git", "gitdir: ../real-git\n");
         tmp.write(d + "/../real-git/info/exclude", "*.log\n");
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so no case's rules file reaches another case.
    std::string dir = "case" + std::to_string(n++) + "/ws";
    tmp.write(dir + "/a.txt", "");
    tmp.write(dir + "/b.log", "");
    c.make(dir);
    std::set<std::string> expected = {"a.txt"};
    // b.log shows up exactly when the rules file was not read.
    if (!c.obeyed) expected.insert("b.log");
    EXPECT_EQ(walk_set(tmp / dir), expected) << c.name;
  }
}

// A folder swapped for a link to somewhere else while the walk is under way is not
// followed, and each file reported opens from its folder as found.
TEST(Walk, FolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  TempDir tmp;
  tmp.write("outside/secret.txt", "OUTSIDE");
  tmp.write("ws/one/f.txt", "inside");
  tmp.write("ws/two/f.txt", "inside");
  const std::string root = tmp / "ws";
  std::vector<std::string> seen;
  walk_files(
      root, [](std::string_view) { return false; },
      [&](const WalkFile& f) {
        seen.emplace_back(f.rel);
        if (seen.size() == 1) {
          // The folder not walked yet becomes a link out of the tree.
          std::string other = f.rel.substr(0, 3) == "one" ? "two" : "one";
          std::filesystem::rename(root + "/" + other, tmp / "moved");
          std::filesystem::create_symlink(tmp / "outside", root + "/" + other);
        }
        // Opening the name relative to dir_fd reads the file from the folder the walker actually
        // entered.
        int fd = ::openat(f.dir_fd, std::string(f.name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << f.rel;
        char buf[16] = {};
        if (fd >= 0) {
          EXPECT_EQ(::read(fd, buf, sizeof buf), 6) << f.rel;
          ::close(fd);
        }
        EXPECT_STREQ(buf, "inside") << f.rel;
        return true;
      });
  // The swapped folder is now a link and is not followed, so only the first file is ever reported.
  ASSERT_EQ(seen.size(), 1u) << seen.back();
}

}  // namespace
