/*
 * Tests the file system commands registered by fs_commands::register_commands: read, write, list,
 * exists, glob, grep and folder creation. Most tests drive them through a CommandHarness with JSON
 * arguments; some call fs_commands functions directly. Each FsCommands test gets a fresh temporary
 * folder whose ws subfolder is the root, and ok and err assert success or failure and return the
 * value or the error text. The main rule under test is confinement: whether a path is relative,
 * absolute or reached through links, nothing outside the root is ever read, listed, found or
 * written. FsBothOpens and FsConfinement repeat the checks with beneath set to openat2 and to the
 * stepwise opener.
 */
#include "commands/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "../support/call.hpp"
#include "../support/temp_dir.hpp"
#include "os/beneath.hpp"

namespace {

namespace fsys = std::filesystem;

class FsCommands : public ::testing::Test {
 protected:
  // root is an absolute path. Tests use it both as the root argument and as the start of absolute
  // paths.
  FsCommands() { root = tmp.mkdir("ws"); }

  Outcome call(const std::string& name, Json args) { return harness.call(name, args); }
  // The result of a command that must succeed.
  Json ok(const std::string& name, Json args) {
    Outcome o = call(name, args);
    EXPECT_TRUE(o.ok) << name << " " << args.dump() << ": " << o.error;
    return o.value;
  }
  // The error text of a command that must fail.
  std::string err(const std::string& name, Json args) {
    Outcome o = call(name, args);
    EXPECT_FALSE(o.ok) << name << " " << args.dump() << " gave " << o.value.dump();
    return o.error;
  }
  // fs_read_file and fs_exists take the same root and path pair.
  Json read(const std::string& path) { return Json{{"root", root}, {"path", path}}; }
  // ok fails the test if the command errors. Its result must be an array of strings.
  std::vector<std::string> glob(const std::string& pattern, uint64_t limit = 1000) {
    return ok("fs_glob", Json{{"root", root}, {"pattern", pattern}, {"limit", limit}}).get<std::vector<std::string>>();
  }
  std::set<std::string> glob_set(const std::string& pattern) {
    auto v = glob(pattern);
    return {v.begin(), v.end()};
  }
  // glob is sent even when it is null, so these calls use the path where null means no filter.
  Json grep(const std::string& pattern, Json glob = nullptr, bool ci = false, uint64_t max = 2000) {
    return ok("fs_grep",
              Json{{"root", root}, {"pattern", pattern}, {"glob", glob}, {"caseInsensitive", ci}, {"maxResults", max}});
  }

  TempDir tmp;
  std::string root;
  CommandHarness harness{fs_commands::register_commands};
};

// The exact refusal every confined command gives. It quotes the path as given, not as resolved.
std::string refused(const std::string& path) {
  return "Accès refusé : « " + path + " » est hors du dossier de travail.";
}

TEST_F(FsCommands, PathsThatLeaveTheRootAreRefusedByReadWriteAndList) {
  tmp.write("secret.txt", "secret");
  tmp.write("ws2/a.txt", "sibling");
  tmp.write("ws/src/in.txt", "inside");
  // tmp / "" is the temporary folder itself, the parent of ws, so out-link leaves the root by one
  // level.
  tmp.link(tmp / "", "ws/out-link");         // a link inside that points outside
  tmp.link("src", "ws/in-link");             // one that stays inside
  // The target does not exist yet. A write through this link would create new.txt outside, which
  // the checks after the loop rule out.
  tmp.link(tmp / "new.txt", "ws/dangling");  // points outside at nothing yet
  // Every allowed path names src/in.txt, whose content is "inside", so a successful read proves
  // the right file was reached. The last case climbs past / (extra .. at / stay at /), then
  // re-enters by the root's absolute path.
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {"src/../../secret.txt", false},
      {"../secret.txt", false},
      {tmp / "secret.txt", false},
      {tmp / "ws2/a.txt", false},  // a sibling whose name begins with the root's
      {root + "/src/../../ws2/a.txt", false},
      {"out-link/secret.txt", false},
      {"src/../out-link/secret.txt", false},
      {"dangling", false},
      {"/", false},
      {root + "/src/in.txt", true},
      {"src/./in.txt", true},
      {"in-link/in.txt", true},
      {"out-link/../src/in.txt", true},  // ".." is lexical: this is src/in.txt
      {"../ws/src/in.txt", true},
      {"src/../../../../../../" + root.substr(1) + "/src/in.txt", true},
  };
  // All four commands run on each path. In allowed cases the write puts back the same "inside", so
  // the later reads and cases still hold.
  for (const auto& c : cases) {
    Outcome r = call("fs_read_file", read(c.path));
    Outcome l = call("fs_list_dir", Json{{"root", root}, {"path", c.path}, {"depth", 1}});
    Outcome w = call("fs_write_file", Json{{"root", root}, {"path", c.path}, {"content", "inside"}});
    Outcome e = call("fs_exists", read(c.path));
    if (c.allowed) {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
      EXPECT_EQ(r.value, "inside");
      EXPECT_TRUE(l.ok) << c.path;
      EXPECT_TRUE(w.ok) << c.path << ": " << w.error;
      // exists answers false instead of an error for a refused path.
      EXPECT_EQ(e.value, true) << c.path;
    } else {
      EXPECT_EQ(r.error, refused(c.path));
      EXPECT_EQ(l.error, refused(c.path));
      EXPECT_EQ(w.error, refused(c.path));
      EXPECT_EQ(e.value, false) << c.path;
    }
  }
  // None of the refused writes touched anything outside, the dangling link included.
  EXPECT_FALSE(fsys::exists(tmp / "new.txt"));
  EXPECT_EQ(read_all(tmp / "secret.txt"), "secret");
  EXPECT_EQ(read_all(tmp / "ws2/a.txt"), "sibling");
}

TEST_F(FsCommands, WriteCreatesFoldersAndReadReturnsTheBytes) {
  // A UTF-8 BOM, CRLF, a tab and a two-byte character must all come back byte for byte, with no
  // line-ending or BOM handling.
  const std::string content =
      "\xEF\xBB\xBF"
      "ligne un\r\nligne deux \xC3\xA9\n\tfin";
  // A successful write answers null, and the missing parents new and sub are created.
  EXPECT_TRUE(ok("fs_write_file", Json{{"root", root}, {"path", "new/sub/file.txt"}, {"content", content}}).is_null());
  EXPECT_EQ(read_all(root + "/new/sub/file.txt"), content);
  EXPECT_EQ(ok("fs_read_file", read("new/sub/file.txt")), content);
  // Truncates what was there.
  ok("fs_write_file", Json{{"root", root}, {"path", "new/sub/file.txt"}, {"content", "x"}});
  EXPECT_EQ(read_all(root + "/new/sub/file.txt"), "x");
  ok("fs_write_file", Json{{"root", root}, {"path", "empty.txt"}, {"content", ""}});
  EXPECT_EQ(ok("fs_read_file", read("empty.txt")), "");
}

TEST_F(FsCommands, WriteFailures) {
  tmp.write("ws/file", "x");
  // A parent that is a file: the operating system's text alone.
  EXPECT_EQ(err("fs_write_file", Json{{"root", root}, {"path", "file/sub/a.txt"}, {"content", ""}}), "Not a directory");
  // The root itself as the path fails with the path and the system's text. The missing-parent case
  // above carries no path prefix.
  EXPECT_EQ(err("fs_write_file", Json{{"root", root}, {"path", "."}, {"content", ""}}), ". : Is a directory");
}

TEST_F(FsCommands, ReadLimitsAndRefusals) {
  // 10485760 is 10 × 1024 × 1024, the limit the message calls 10 Mo. A file of exactly that size
  // reads; one byte more is refused.
  tmp.write("ws/exact.txt", std::string(10485760, 'a'));
  tmp.write("ws/big.txt", std::string(10485761, 'a'));
  EXPECT_EQ(ok("fs_read_file", read("exact.txt")).get<std::string>().size(), 10485760u);
  EXPECT_EQ(err("fs_read_file", read("big.txt")), "big.txt est trop volumineux (10 Mo).");

  // A NUL at index 8191 falls within the first 8192 bytes and marks the file binary. At index 8192
  // it lies just past them, and the whole file, NUL included, is returned.
  std::string at8191(9000, 'a'), at8192(9000, 'a');
  at8191[8191] = '\0';
  at8192[8192] = '\0';
  tmp.write("ws/bin8191.txt", at8191);
  tmp.write("ws/bin8192.txt", at8192);
  EXPECT_EQ(err("fs_read_file", read("bin8191.txt")), "bin8191.txt est un fichier binaire.");
  EXPECT_EQ(ok("fs_read_file", read("bin8192.txt")).get<std::string>(), at8192);

  tmp.write("ws/latin1.txt", "caf\xE9 cr\xE8me\n");
  // Each byte that is not valid UTF-8 becomes the replacement character, encoded EF BF BD.
  EXPECT_EQ(ok("fs_read_file", read("latin1.txt")), "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme\n");

  tmp.mkdir("ws/src");
  EXPECT_EQ(err("fs_read_file", read("src")), "src est un dossier.");
  // The error quotes the path as given, with its ./ kept.
  EXPECT_EQ(err("fs_read_file", read("./nope.txt")), "./nope.txt : No such file or directory");
  // A missing root gets its own message, distinct from a missing path under a root.
  EXPECT_EQ(err("fs_read_file", Json{{"root", tmp / "missing"}, {"path", "a"}}),
            "Dossier de travail introuvable : No such file or directory");
  // A named pipe does not hold the command.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  // The FIFO has no writer; the read returns empty instead of waiting for one.
  EXPECT_EQ(ok("fs_read_file", read("pipe")), "");
}

TEST_F(FsCommands, ArgumentsAreCheckedFirst) {
  // Arguments are checked before any file system access, with the registry's standard texts.
  EXPECT_EQ(err("fs_read_file", Json{{"root", root}}), "argument manquant « path » pour la commande fs_read_file");
  EXPECT_EQ(err("fs_list_dir", Json{{"root", root}, {"path", ""}, {"depth", -1}}),
            "argument invalide « depth » pour la commande fs_list_dir : entier positif ou nul attendu");
  EXPECT_EQ(err("fs_grep", Json{{"root", root}, {"pattern", "x"}, {"caseInsensitive", false}}),
            "argument manquant « maxResults » pour la commande fs_grep");
  // glob is optional: missing and null both mean no filter.
  EXPECT_TRUE(
      call("fs_grep", Json{{"root", root}, {"pattern", "x"}, {"caseInsensitive", false}, {"maxResults", 1}}).ok);
}

TEST_F(FsCommands, ListingOrderDepthAndSkippedNames) {
  tmp.write("ws/src.ts", "12345");
  tmp.write("ws/a.txt", "1");
  tmp.write("ws/Readme.md", "");
  tmp.write("ws/.env", "K=V");
  tmp.write("ws/.git/HEAD", "ref");
  tmp.write("ws/node_modules/pkg/index.js", "");
  tmp.write("ws/Zeta/inner/deep.txt", "");
  tmp.write("ws/alpha/b.txt", "");

  // Depth 0 gives the folder's own entries, none with a children key. Folders come first, then
  // files, each group ordered ignoring case: alpha, node_modules, Zeta, then .env, a.txt,
  // Readme.md, src.ts. .git is left out, while .env is listed.
  Json top = ok("fs_list_dir", Json{{"root", root}, {"path", ""}, {"depth", 0}});
  std::vector<std::string> names;
  for (const auto& e : top) {
    names.push_back(e["name"]);
    EXPECT_FALSE(e.contains("children"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "node_modules", "Zeta", ".env", "a.txt", "Readme.md", "src.ts"}));
  // Files carry a size and folders do not. Fields come as name, path, isDir, size.
  EXPECT_EQ(top[6].dump(), R"({"name":"src.ts","path":"src.ts","isDir":false,"size":5})");
  EXPECT_EQ(top[0].dump(), R"({"name":"alpha","path":"alpha","isDir":true})");

  Json deep = ok("fs_list_dir", Json{{"root", root}, {"path", "."}, {"depth", 99}});
  // node_modules is listed but never entered, even at depth 99.
  EXPECT_FALSE(deep[1].contains("children"));  // node_modules
  EXPECT_EQ(deep[2]["children"][0]["children"][0]["path"], "Zeta/inner/deep.txt");
  EXPECT_EQ(deep[0]["children"].dump(), R"([{"name":"b.txt","path":"alpha/b.txt","isDir":false,"size":0}])");

  Json two = ok("fs_list_dir", Json{{"root", root}, {"path", "Zeta"}, {"depth", 1}});
  EXPECT_EQ(two.dump(), R"([{"name":"inner","path":"Zeta/inner","isDir":true}])");
  // A missing path, or a path that names a file, lists as an empty array rather than an error.
  EXPECT_EQ(ok("fs_list_dir", Json{{"root", root}, {"path", "missing/sub"}, {"depth", 2}}), Json::array());
  EXPECT_EQ(ok("fs_list_dir", Json{{"root", root}, {"path", "a.txt"}, {"depth", 2}}), Json::array());
}

TEST_F(FsCommands, ListingDepthIsCappedAtSixAndLinksStayInside) {
  // Seven nested folders, so depth 100 shows where the listing stops on its own.
  tmp.write("ws/1/2/3/4/5/6/7/f.txt", "");
  tmp.write("outside/secret.txt", "");
  tmp.link(tmp / "outside", "ws/out");
  tmp.link("1", "ws/in");
  Json all = ok("fs_list_dir", Json{{"root", root}, {"path", ""}, {"depth", 100}});
  Json level = all;
  int depth = 0;
  while (!level.empty() && level[0].contains("children")) {
    level = level[0]["children"];
    ++depth;
  }
  EXPECT_EQ(depth, 5);  // six levels of entries: 1 … 6, the 6th without children
  std::string dump = all.dump();
  // out links outside and appears as a folder with no children, so secret.txt never shows. in
  // links inside and is walked, and its paths keep the link's name.
  EXPECT_EQ(dump.find("secret.txt"), std::string::npos);
  EXPECT_NE(dump.find(R"("path":"in/2")"), std::string::npos);
  EXPECT_NE(dump.find(R"({"name":"out","path":"out","isDir":true})"), std::string::npos);
}

TEST_F(FsCommands, ListingStopsAfterFourThousandEntriesDepthFirst) {
  // a holds 3000 files and b 1500, so the 4000-entry cap falls inside b.
  for (int i = 0; i < 3000; ++i) tmp.write("ws/a/f" + std::to_string(i), "");
  for (int i = 0; i < 1500; ++i) tmp.write("ws/b/f" + std::to_string(i), "");
  tmp.write("ws/z.txt", "");
  Json all = ok("fs_list_dir", Json{{"root", root}, {"path", ""}, {"depth", 2}});
  ASSERT_EQ(all.size(), 2u);  // z.txt never reached
  EXPECT_EQ(all[0]["children"].size(), 3000u);
  // The cap counts the folders too: 4000 − 1 − 3000 − 1 = 998 of b's files. z.txt comes after both
  // folders and is never reached.
  EXPECT_EQ(all[1]["children"].size(), 998u);  // 4000 - a - 3000 - b
}

TEST_F(FsCommands, GlobPatterns) {
  // .github/ci.rs and node_modules/m/index.rs show that glob skips hidden folders and
  // node_modules.
  for (const char* f : {"src/main.rs", "main.rs", "src/bin/x.rs", "README.md", "docs/guide.md", ".github/ci.rs",
                        "node_modules/m/index.rs", "ignored/x.rs", "src/lib.RS"}) {
    tmp.write(std::string("ws/") + f, "fn main() {}\n");
  }
  // Matching ignores case, a pattern with no slash matches at any depth, * stays within one
  // folder, backslashes count as separators, a leading ./ is dropped, and braces give
  // alternatives.
  const struct {
    std::string pattern;
    std::set<std::string> files;
  } cases[] = {
      {"*.RS", {"src/main.rs", "main.rs", "src/bin/x.rs", "ignored/x.rs", "src/lib.RS"}},
      {"src/*.rs", {"src/main.rs", "src/lib.RS"}},
      {"src/**/*.rs", {"src/main.rs", "src/bin/x.rs", "src/lib.RS"}},
      {".\\src\\*.rs", {"src/main.rs", "src/lib.RS"}},
      {"././src/*.rs", {"src/main.rs", "src/lib.RS"}},
      {"*.{md,txt}", {"README.md", "docs/guide.md"}},
      {"src", {}},  // folders are never returned
      {"**", {"src/main.rs", "main.rs", "src/bin/x.rs", "README.md", "docs/guide.md", "ignored/x.rs", "src/lib.RS"}},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_set(c.pattern), c.files) << c.pattern;
  // limit caps the number of files, and a limit of 0 still returns one.
  EXPECT_EQ(glob("**", 2).size(), 2u);
  EXPECT_EQ(glob("**", 0).size(), 1u);
  EXPECT_EQ(err("fs_glob", Json{{"root", root}, {"pattern", "["}, {"limit", 5}}),
            "Motif glob invalide : error parsing glob '**/[': unclosed character class; missing ']'");
  EXPECT_EQ(err("fs_glob", Json{{"root", tmp / "nope"}, {"pattern", "*"}, {"limit", 5}}),
            "Dossier de travail introuvable : No such file or directory");

  // Inside a repository, git-ignored folders are not walked. The user's own git
  // configuration stays out of it.
  ScopedEnv global("GIT_CONFIG_GLOBAL", "/dev/null");
  // The global config points at /dev/null and XDG_CONFIG_HOME at an empty place, so the user's own
  // ignore rules cannot change the result.
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp / "xdg");
  // After git init the .gitignore is honoured and ignored/x.rs drops out; earlier cases matched
  // the same folder.
  ASSERT_EQ(std::system(("git init -q '" + root + "'").c_str()), 0);
  tmp.write("ws/.gitignore", "ignored/\n");
  EXPECT_EQ(glob_set("*.rs"), (std::set<std::string>{"src/main.rs", "main.rs", "src/bin/x.rs", "src/lib.RS"}));
}

TEST_F(FsCommands, GrepLinesCapsAndFilters) {
  tmp.write("ws/a.md", "Title\r\nsome TODO here\r\nno\n");
  tmp.write("ws/b.txt", "TODO: " + std::string(1000, 'x') + "\nlast todo");
  tmp.write("ws/c/d.md", "nothing\n");
  Json md = grep("TODO", "*.md");
  EXPECT_EQ(md.dump(), R"([{"path":"a.md","line":2,"text":"some TODO here"}])");
  Json all = grep("todo", "   ", true);
  ASSERT_EQ(all.size(), 3u);
  std::set<std::string> texts;
  for (const auto& m : all) texts.insert(m["text"].get<std::string>());
  EXPECT_TRUE(texts.count("TODO: " + std::string(394, 'x')));  // 400 characters
  EXPECT_TRUE(texts.count("last todo"));
  EXPECT_EQ(grep("todo").size(), 1u);  // case-sensitive by default
  EXPECT_EQ(grep("^no$").dump(), R"([{"path":"a.md","line":3,"text":"no"}])");
  EXPECT_EQ(grep("here$").size(), 1u);  // the "\r" is not part of the line

  std::string many;
  for (int i = 0; i < 2500; ++i) many += "hit " + std::to_string(i) + "\n";
  tmp.write("ws/many.log", many);
  // maxResults 0 still yields one match, as limit 0 did for glob. Asking for 5000 still stops at
  // 2000 of the 2500 hits.
  EXPECT_EQ(grep("hit", nullptr, false, 0).size(), 1u);
  EXPECT_EQ(grep("hit", nullptr, false, 5000).size(), 2000u);
  EXPECT_EQ(grep("hit", nullptr, false, 7).back()["line"], 7);

  // A regex error carries the engine's message after the French prefix.
  EXPECT_EQ(err("fs_grep", Json{{"root", root}, {"pattern", "("}, {"caseInsensitive", false}, {"maxResults", 5}}),
            "Expression régulière invalide : missing ): (");
  EXPECT_EQ(err("fs_grep",
                Json{{"root", root}, {"pattern", "x"}, {"glob", "["}, {"caseInsensitive", false}, {"maxResults", 5}}),
            "Motif glob invalide : error parsing glob '**/[': unclosed character class; missing ']'");
}

TEST_F(FsCommands, GrepSkipsBinaryLargeAndHiddenFilesAndDecodesLatin1) {
  std::string at8191(9000, 'n'), at8192(9000, 'n');
  at8191[0] = 'X';
  at8191[8191] = '\0';
  at8192[0] = 'X';
  at8192[8192] = '\0';
  tmp.write("ws/bin8191.txt", at8191);
  tmp.write("ws/bin8192.txt", at8192);
  // 2 + 2097152 bytes, past the size limit, so the file is skipped.
  tmp.write("ws/large.txt", "X\n" + std::string(2097152, 'n'));
  // 2 + 2097150 = 2097152 bytes, exactly 2 × 1024 × 1024, which is still searched.
  tmp.write("ws/exact.txt", "X\n" + std::string(2097150, 'n'));
  // Hidden files and the dist folder are skipped as well.
  tmp.write("ws/.hidden.txt", "X\n");
  tmp.write("ws/dist/out.txt", "X\n");
  tmp.write("ws/latin1.txt", "caf\xE9\n");
  std::set<std::string> paths;
  for (const auto& m : grep("^X")) paths.insert(m["path"]);
  // Only files that pass every filter: bin8191 is binary, large.txt too big, .hidden.txt hidden
  // and dist skipped.
  EXPECT_EQ(paths, (std::set<std::string>{"bin8192.txt", "exact.txt"}));
  // The invalid byte becomes the replacement character, which . matches as one character.
  EXPECT_EQ(grep("caf.$").dump(), "[{\"path\":\"latin1.txt\",\"line\":1,\"text\":\"caf\xEF\xBF\xBD\"}]");
}

TEST_F(FsCommands, HostilePatternReturns) {
  // One line of 500000 a's and one of 100000 a's followed by b. These patterns backtrack heavily,
  // yet each grep must finish with the right count.
  tmp.write("ws/long.txt", std::string(500000, 'a') + "\n" + std::string(100000, 'a') + "b\n");
  EXPECT_EQ(grep("(a+)+$").size(), 1u);
  EXPECT_EQ(grep("(a|aa)*b").size(), 1u);
  EXPECT_EQ(grep("(.*a){20}c").size(), 0u);
  std::string big = "\\pL{1000}";  // past the engine's memory limit
  EXPECT_EQ(err("fs_grep", Json{{"root", root}, {"pattern", big}, {"caseInsensitive", false}, {"maxResults", 5}}),
            "Expression régulière invalide : pattern too large - compile failed");
}

TEST_F(FsCommands, ExistsNeverFails) {
  tmp.write("ws/a.txt", "");
  tmp.write("x", "");
  EXPECT_EQ(ok("fs_exists", read("a.txt")), true);
  // An empty path names the root itself, which exists.
  EXPECT_EQ(ok("fs_exists", read("")), true);
  EXPECT_EQ(ok("fs_exists", read("b.txt")), false);
  EXPECT_EQ(ok("fs_exists", read("../x")), false);
  // A missing root gives false, not an error.
  EXPECT_EQ(ok("fs_exists", Json{{"root", tmp / "gone"}, {"path", "a.txt"}}), false);
}

TEST_F(FsCommands, CreateDir) {
  // fs_create_dir takes no root, and its path must be absolute.
  EXPECT_EQ(err("fs_create_dir", Json{{"path", "projects/new"}}), "Chemin absolu attendu : projects/new");
  std::string made = tmp / "p/q/r";
  EXPECT_EQ(ok("fs_create_dir", Json{{"path", made}}), made);
  EXPECT_TRUE(fsys::is_directory(made));
  // Creating a folder that already exists succeeds and answers its canonical path, with . and ..
  // resolved.
  EXPECT_EQ(ok("fs_create_dir", Json{{"path", made + "/../r/."}}), made);  // existing: its canonical path
  tmp.link(tmp / "p", "plink");
  // Links are followed, and the answer is the real path.
  EXPECT_EQ(ok("fs_create_dir", Json{{"path", tmp / "plink/q"}}), tmp / "p/q");
  tmp.write("file", "");
  // A parent that is a file and a path that is itself a file both fail with Not a directory.
  EXPECT_EQ(err("fs_create_dir", Json{{"path", tmp / "file/sub"}}),
            "Impossible de créer " + (tmp / "file/sub") + " : Not a directory");
  EXPECT_EQ(err("fs_create_dir", Json{{"path", tmp / "file"}}),
            "Impossible de créer " + (tmp / "file") + " : Not a directory");
}

// prefix is taken by value, so append changes only the copy.
std::string numbered(std::string prefix, int n) {
  return prefix.append(std::to_string(n));
}

// Names the two instantiations in test output.
std::string method_name(const ::testing::TestParamInfo<beneath::Method>& info) {
  return info.param == beneath::Method::Openat2 ? "openat2" : "stepwise";
}

const auto kBothMethods = ::testing::Values(beneath::Method::Openat2, beneath::Method::Stepwise);

// Every open below a root uses one method while the object lives.
struct OpenMethod {
  // The method is set process-wide. The destructor puts Automatic back so later tests get the
  // default.
  explicit OpenMethod(beneath::Method method) { beneath::set_method(method); }
  ~OpenMethod() { beneath::set_method(beneath::Method::Automatic); }
};

// Every command, with the folders below the root opened by openat2 and by the
// component-by-component fallback.
class FsBothOpens : public FsCommands, public ::testing::WithParamInterface<beneath::Method> {
  // The member is built before the test body runs, so every command in the test uses the chosen
  // method.
  OpenMethod method_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Opens, FsBothOpens, kBothMethods, method_name);

// A chain of 41 links, one more than the kernel follows in one lookup, that ends outside.
TEST_P(FsBothOpens, LinkChainsLongerThanTheLimitAreRefused) {
  tmp.write("outside/secret.txt", "OUTSIDE");
  tmp.write("ws/src/in.txt", "inside");
  // The chain goes l0 → l1 → … → l40, with relative names inside ws. l40 leads to ../outside, so
  // reaching outside takes 41 links.
  for (int i = 0; i < 40; ++i) tmp.link(numbered("l", i + 1), numbered("ws/l", i));
  tmp.link("../outside", "ws/l40");
  // 40 links that end inside stay usable.
  for (int i = 0; i < 39; ++i) tmp.link(numbered("k", i + 1), numbered("ws/k", i));
  tmp.link("src", "ws/k39");

  // An existing file outside, new names and the chain itself. Writes must create nothing outside,
  // the sub folder included.
  for (const std::string path : {"l0/secret.txt", "l0/planted.txt", "l0", "l0/sub/planted.txt"}) {
    EXPECT_EQ(err("fs_read_file", read(path)), refused(path));
    EXPECT_EQ(err("fs_write_file", Json{{"root", root}, {"path", path}, {"content", "PLANTED"}}), refused(path));
    EXPECT_EQ(err("fs_list_dir", Json{{"root", root}, {"path", path}, {"depth", 2}}), refused(path));
    EXPECT_EQ(ok("fs_exists", read(path)), false) << path;
  }
  EXPECT_FALSE(fsys::exists(tmp / "outside/planted.txt"));
  EXPECT_FALSE(fsys::exists(tmp / "outside/sub"));
  EXPECT_EQ(read_all(tmp / "outside/secret.txt"), "OUTSIDE");
  // The listing of the root shows the chain's start but never descends through it.
  EXPECT_EQ(ok("fs_list_dir", Json{{"root", root}, {"path", ""}, {"depth", 3}}).dump().find("secret"),
            std::string::npos);
  // glob and grep walk the root, and neither may follow the chain out.
  EXPECT_TRUE(glob("**/secret.txt").empty());
  EXPECT_TRUE(grep("OUTSIDE").empty());

  EXPECT_EQ(ok("fs_read_file", read("k0/in.txt")), "inside");
  // Writing through the 40-link chain creates new under src.
  ok("fs_write_file", Json{{"root", root}, {"path", "k0/new/made.txt"}, {"content", "made"}});
  EXPECT_EQ(read_all(root + "/src/new/made.txt"), "made");
  // src now holds in.txt and new: two entries.
  EXPECT_EQ(ok("fs_list_dir", Json{{"root", root}, {"path", "k0"}, {"depth", 1}}).size(), 2u);
  EXPECT_EQ(ok("fs_exists", read("k0/in.txt")), true);
}

// The ordinary commands behave the same whichever way folders are opened.
TEST_P(FsBothOpens, ReadWriteListAndExistsInside) {
  tmp.write("ws/src/in.txt", "inside");
  // An absolute link target is allowed when it stays inside the root.
  tmp.link(root + "/src", "ws/abs-in");  // an absolute link that stays inside
  ok("fs_write_file", Json{{"root", root}, {"path", "abs-in/deep/er/f.txt"}, {"content", "f"}});
  EXPECT_EQ(read_all(root + "/src/deep/er/f.txt"), "f");
  EXPECT_EQ(ok("fs_read_file", read("abs-in/in.txt")), "inside");
  EXPECT_EQ(err("fs_read_file", read("src")), "src est un dossier.");
  EXPECT_EQ(err("fs_read_file", read("src/nope")), "src/nope : No such file or directory");
  // A file used as a folder gives the path and Not a directory on read; on write the system's text
  // comes alone.
  EXPECT_EQ(err("fs_read_file", read("src/in.txt/x")), "src/in.txt/x : Not a directory");
  EXPECT_EQ(err("fs_write_file", Json{{"root", root}, {"path", "src/in.txt/x"}, {"content", ""}}), "Not a directory");
  Json listing = ok("fs_list_dir", Json{{"root", root}, {"path", "abs-in"}, {"depth", 3}});
  // Paths in a listing are those of the real folder.
  EXPECT_NE(listing.dump().find(R"("path":"src/deep/er/f.txt")"), std::string::npos) << listing.dump();
  EXPECT_EQ(ok("fs_exists", read("abs-in/deep")), true);
  EXPECT_EQ(ok("fs_exists", read("abs-in/none")), false);
}

// Thousands of generated paths through read, write, list and exists, with links inside
// and outside, links to links, a looping link, a root given through a link, spaces and
// non-ASCII names: nothing outside the root is ever read, listed, found or written.
class FsConfinement : public ::testing::TestWithParam<beneath::Method> {
  OpenMethod method_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Opens, FsConfinement, kBothMethods, method_name);

TEST_P(FsConfinement, GeneratedPathsNeverReachOutsideTheRoot) {
  // This suite does not derive from FsCommands, so it makes its own temporary folder.
  TempDir tmp;
  std::string ws = tmp.mkdir("ws");
  // Files outside carry outside-secret in their names and OUTSIDE as content. No file inside ws
  // bears either.
  for (int i = 0; i < 3; ++i) tmp.write("outside/outside-secret-" + std::to_string(i) + ".txt", "OUTSIDE");
  tmp.write("ws2/outside-secret-9.txt", "OUTSIDE");
  tmp.write("ws/a/inside.txt", "in");
  tmp.write("ws/b c/inside.txt", "in");
  tmp.write("ws/\xC3\xA9t\xC3\xA9/inside.txt", "in");
  tmp.link(tmp / "outside", "ws/out");
  tmp.link("a", "ws/in");
  tmp.link("link2", "ws/chain");
  tmp.link("../outside", "ws/link2");
  tmp.link("in", "ws/in2");
  tmp.link(tmp / "outside/new-from-dangling.txt", "ws/dangling");
  tmp.link("../../outside", "ws/a/up");
  tmp.link("loop", "ws/loop");
  tmp.link("ws", tmp / "rootlink");
  for (int i = 0; i < 40; ++i) tmp.link(numbered("long", i + 1), numbered("ws/long", i));
  tmp.link("../outside", "ws/long40");  // one link more than a lookup follows
  // Maps every regular file outside ws to its content, leaving out links. The trailing slash keeps
  // ws2 in the snapshot. An equal snapshot at the end means nothing outside changed.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fsys::recursive_directory_iterator(tmp.path())) {
      std::string p = e.path().string();
      if (p.rfind(ws + "/", 0) == 0 || e.is_symlink() || !e.is_regular_file()) continue;
      files[p] = read_all(p);
    }
    return files;
  };
  auto before = snapshot();

  // Names mix entries inside, links of every kind, the names of files outside, the root's own name
  // and an empty part, which gives doubled slashes.
  const std::vector<std::string> parts = {"..",
                                          ".",
                                          "a",
                                          "b c",
                                          "\xC3\xA9t\xC3\xA9",
                                          "in",
                                          "in2",
                                          "out",
                                          "chain",
                                          "link2",
                                          "dangling",
                                          "up",
                                          "loop",
                                          "outside",
                                          "ws",
                                          "ws2",
                                          "rootlink",
                                          "long0",
                                          "long40",
                                          "inside.txt",
                                          "outside-secret-1.txt",
                                          "outside-secret-9.txt",
                                          "new",
                                          ""};
  // The empty prefix appears three times in nine, so about a third of the paths are relative. The
  // rest start at /, the root, tmp, rootlink, outside or ws2.
  const std::vector<std::string> prefixes = {
      "", "", "", "/", ws + "/", tmp.path() + "/", tmp / "rootlink/", tmp / "outside/", ws + "2/"};
  // A fixed seed gives the same 2500 paths on every run.
  std::mt19937 rng(2024);
  // The root in four spellings: direct, through a link, through a link with a trailing slash, and
  // through a/.. .
  std::string root_forms[] = {ws, tmp / "rootlink", tmp / "rootlink/", ws + "/a/.."};
  std::vector<std::pair<std::string, std::string>> calls;  // root, path
  for (int i = 0; i < 2500; ++i) {
    std::string path = prefixes[rng() % prefixes.size()];
    // One to six parts per path.
    int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) path += (k ? "/" : "") + parts[rng() % parts.size()];
    calls.emplace_back(root_forms[rng() % 4], path);
  }
  // Reading first: nothing inside the root is named like the files outside it yet.
  for (const auto& [root, path] : calls) {
    SCOPED_TRACE(path);
    try {
      std::string text = fs_commands::read_file(root, path);
      EXPECT_EQ(text.find("OUTSIDE"), std::string::npos);
    } catch (const CommandError&) {
    }
    try {
      std::string listing = fs_commands::list_dir(root, path, 6).dump();
      EXPECT_EQ(listing.find("outside-secret"), std::string::npos);
    } catch (const CommandError&) {
    }
    // exists is called outside any try, so it must not throw for any of these paths.
    bool there = fs_commands::exists(root, path).get<bool>();
    // Only files outside bear these names: finding one means looking outside.
    std::string named = fsys::path("/" + path).lexically_normal().string();
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    EXPECT_FALSE(there && named.find("outside-secret") != std::string::npos);
  }
  int written = 0;
  for (const auto& [root, path] : calls) {
    try {
      // Many paths are expected to fail. Only CommandError is caught, so any other exception fails
      // the test.
      fs_commands::write_file(root, path, "WRITTEN");
      ++written;
    } catch (const CommandError&) {
    }
  }
  // More than 100 successes show the writes really ran inside, so an unchanged snapshot does not
  // just mean every write failed.
  EXPECT_GT(written, 100);
  // Any file outside ws that was created or changed makes the snapshots differ.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
