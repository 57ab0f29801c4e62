#include "os/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Writes a tar archive at `path` from lines "f name content", "d name", "l name target"
// (symbolic link) and "h name target" (hard link), in that order, with Python's tarfile.
void make_tar(const std::string& path, const std::string& entries) {
  TempDir script;
  std::string py = script.write("make.py", R"(import io, sys, tarfile
with tarfile.open(sys.argv[1], "w") as t:
    for line in sys.stdin.read().splitlines():
        kind, name, rest = (line.split(" ", 2) + [""])[:3]
        info = tarfile.TarInfo(name)
        data = None
        if kind == "f":
            data = rest.encode()
            info.size = len(data)
            info.mode = 0o644
        elif kind == "d":
            info.type, info.mode = tarfile.DIRTYPE, 0o755
        else:
            info.type = tarfile.SYMTYPE if kind == "l" else tarfile.LNKTYPE
            info.linkname = rest
        t.addfile(info, io.BytesIO(data) if data is not None else None)
)");
  std::string list = script.write("entries", entries);
  std::string cmd = "python3 " + py + " " + path + " < " + list;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// `tar -C dir .` names the folder itself first ("./"): a common way to pack a release.
TEST(ArchiveUnpack, ArchivePackedFromInsideItsFolder) {
  TempDir dir;
  dir.write("stage/bin/ollama", "#!/bin/sh\n");
  dir.write("stage/lib/readme", "libs");
  std::string archive = dir / "release.tgz";
  ASSERT_EQ(std::system(("tar czf " + archive + " -C " + dir / "stage" + " .").c_str()), 0);
  archive_unpack::unpack(archive, dir / "out");
  EXPECT_EQ(read_all(dir / "out/bin/ollama"), "#!/bin/sh\n");
  EXPECT_EQ(read_all(dir / "out/lib/readme"), "libs");

  // The root given as anything but a folder is still refused.
  make_tar(dir / "rootfile.tar", "f ./ x\n");
  EXPECT_THROW(archive_unpack::unpack(dir / "rootfile.tar", dir / "out2"), archive_unpack::Refused);
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

// Each link looks harmless on its own; followed through the links before it, it leads out.
TEST(ArchiveUnpack, RefusesLinksThatLeadOutThroughEarlierLinks) {
  struct Case {
    const char* name;
    const char* entries;
  } cases[] = {
      {"link through a link", "d a\nl a/up ..\nl esc a/up/..\n"},
      {"dangling link through a link", "d a\nl a/up ..\nl esc a/up/../missing\n"},
      {"hard link through a link", "d a\nl a/up ..\nl esc a/up/..\nh stolen esc/secret\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    std::string secret = dir.write("secret", "outside");
    make_tar(dir / "a.tar", k.entries);
    try {
      archive_unpack::unpack(dir / "a.tar", dir / "out");
      ADD_FAILURE() << "unpacked";
    } catch (const archive_unpack::Refused& e) {
      EXPECT_NE(std::string(e.what()).find("refusé"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out")));
    EXPECT_EQ(fs::hard_link_count(secret), 1u);
  }

  // Links that stay inside, through other links too, are kept.
  TempDir dir;
  make_tar(dir / "ok.tar", "d a\nd a/b\nf a/b/lib.so.1 x\nl a/up ..\nl lib a/up/a/b/lib.so.1\nl a/b/dangling none\n");
  archive_unpack::unpack(dir / "ok.tar", dir / "out");
  EXPECT_EQ(read_all(dir / "out/lib"), "x");
}

}  // namespace
