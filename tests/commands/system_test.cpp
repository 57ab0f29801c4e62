/*
 * Checks the system commands and the `sysinfo` parsers behind them. `system_info` is compared with
 * live sources: `sysconf`, `/proc/meminfo`, `uname` and `statvfs` of HOME. The parsers get
 * recorded texts for GPU tool output, cpuinfo, meminfo, os-release, a DRM tree, a PCI id list and
 * mounts. `system_paths` reads the XDG user-dirs file, and `system_open` is checked with a script
 * placed first on PATH that records how it was started. `program::output_of` is checked for
 * capture, failure to start and its deadline.
 */
#include "commands/system.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../support/call.hpp"
#include "../support/temp_dir.hpp"
#include "os/program.hpp"
#include "os/sysinfo.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SystemInfo, DescribesThisMachine) {
  CommandHarness h(system_commands::register_commands);
  Outcome o = h.call("system_info", nullptr);
  ASSERT_TRUE(o.ok) << o.error;
  const Json& s = o.value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  // The ten keys must come in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "cpuName", "cpuThreads", "cpuCores", "totalRamMb",
                                            "availableRamMb", "gpus", "diskFreeMb", "appleSilicon"}));
  EXPECT_EQ(s["cpuThreads"].get<uint64_t>(), static_cast<uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(s["cpuCores"].get<uint64_t>(), 1u);
  // Physical cores are at least 1 and never more than logical threads.
  EXPECT_LE(s["cpuCores"], s["cpuThreads"]);
  auto mem = sysinfo::parse_meminfo(sysinfo::read_text("/proc/meminfo"));
  EXPECT_EQ(s["totalRamMb"].get<uint64_t>(), mem.total_kb / 1024);
  EXPECT_GT(s["availableRamMb"].get<uint64_t>(), 0u);
  EXPECT_LE(s["availableRamMb"], s["totalRamMb"]);
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(s["arch"], u.machine);
  EXPECT_FALSE(s["os"].get<std::string>().empty());
  EXPECT_TRUE(s["gpus"].is_array());
  struct statvfs st;
  ASSERT_EQ(::statvfs(getenv("HOME") ? getenv("HOME") : "/", &st), 0);
  // This is the total size of the home file system in MiB; the free space must be positive and no
  // larger than it.
  uint64_t size_mb = static_cast<uint64_t>(st.f_blocks) * st.f_frsize / 1048576;
  EXPECT_GT(s["diskFreeMb"].get<uint64_t>(), 0u);
  EXPECT_LE(s["diskFreeMb"].get<uint64_t>(), size_mb);
  EXPECT_EQ(s["appleSilicon"], false);
}

TEST(SystemInfo, ParsesRecordedNvidiaSmiOutput) {
  auto gpus = sysinfo::parse_nvidia_smi(
      "NVIDIA GeForce RTX 3080, 10240\n"
      "Tesla T4, +15360\r\n"
      "Quadro, with comma, 4096\n"
      "no comma here\n"
      "Broken, [N/A]\n"
      "\n"
      "  Padded Name  ,  8192  ");
  // Four of the seven lines remain: the one without a comma, the `[N/A]` memory and the empty line
  // are dropped, while a leading + and a trailing \r are accepted.
  ASSERT_EQ(gpus.size(), 4u);
  EXPECT_EQ(gpus[0].name, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(gpus[0].vram_mb, 10240u);
  EXPECT_EQ(gpus[1].vram_mb, 15360u);
  // Names may contain commas, so each line is split at its last comma, and both fields are
  // trimmed.
  EXPECT_EQ(gpus[2].name, "Quadro, with comma");  // split at the last comma
  EXPECT_EQ(gpus[3].name, "Padded Name");
  EXPECT_EQ(gpus[3].vram_mb, 8192u);
}

TEST(SystemInfo, ParsesRecordedProcFiles) {
  // Two sockets, two cores each, hyper-threaded: 8 logical, 4 physical.
  std::string x86;
  for (int i = 0; i < 8; ++i) {
    x86 += "processor\t: " + std::to_string(i) +
           "\nvendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Xeon(R) CPU  \n" +
           "physical id\t: " + std::to_string(i / 4) + "\ncore id\t\t: " + std::to_string(i % 2) + "\n\n";
  }
  auto cpu = sysinfo::parse_cpuinfo(x86);
  EXPECT_EQ(cpu.name, "Intel(R) Xeon(R) CPU");
  EXPECT_EQ(cpu.threads, 8u);
  EXPECT_EQ(cpu.cores, 4u);
  // An ARM board says nothing of cores: the logical count stands in.
  auto arm = sysinfo::parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n");
  EXPECT_EQ(arm.threads, 2u);
  EXPECT_EQ(arm.cores, 2u);
  EXPECT_EQ(arm.name, "");

  auto mem =
      sysinfo::parse_meminfo("MemTotal:       24683572 kB\nMemFree:        22803760 kB\nMemAvailable:   24090956 kB\n");
  // 24683572 / 1024 = 24105 and 24090956 / 1024 = 23526; the available figure comes from
  // MemAvailable, not MemFree.
  EXPECT_EQ(mem.total_kb / 1024, 24105u);
  EXPECT_EQ(mem.available_kb / 1024, 23526u);

  // PRETTY_NAME is read with or without quotes; when it is absent, including on empty input, the
  // name is linux.
  EXPECT_EQ(sysinfo::os_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(sysinfo::os_name("PRETTY_NAME=Alpine\n"), "Alpine");
  EXPECT_EQ(sysinfo::os_name("NAME=x\n"), "linux");
  EXPECT_EQ(sysinfo::os_name(""), "linux");
}

TEST(SystemInfo, ReadsAdaptersFromADrmTreeAndNamesThem) {
  TempDir sys;
  sys.write("card0/device/vendor", "0x8086\n");
  sys.write("card0/device/device", "0x3e92\n");
  sys.write("card0-HDMI-A-1/status", "connected\n");
  sys.write("card1/device/vendor", "0x1002\n");
  sys.write("card1/device/device", "0x73bf\n");
  sys.write("card1/device/mem_info_vram_total", "17163091968\n");
  // card2 has no device folder and is dropped, and the connector and render entries are skipped,
  // which leaves card0, card1 and card10 in that order.
  sys.write("card2/dev", "226:2\n");  // a firmware frame buffer: no PCI device
  sys.write("card10/device/vendor", "0x10de\n");
  sys.write("card10/device/device", "0x2206\n");
  sys.write("renderD128/device/vendor", "0x8086\n");
  auto adapters = sysinfo::drm_adapters(sys.path());
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].vendor, 0x8086u);
  // Without a `mem_info_vram_total` file, the VRAM is 0 bytes.
  EXPECT_EQ(adapters[0].vram_bytes, 0u);
  EXPECT_EQ(adapters[1].device, 0x73bfu);
  EXPECT_EQ(adapters[1].vram_bytes, 17163091968u);
  EXPECT_EQ(adapters[2].vendor, 0x10deu);

  const std::string ids =
      "# comment\n"
      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
      "\t\t1002 0e3a  Radeon RX 6900 XT\n"
      "8086  Intel Corporation\n"
      "\t3e91  CoffeeLake-S GT2 [UHD Graphics 630]\n"
      "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
      "C 03  Display controller\n"
      "\t00  VGA compatible controller\n";
  // A known vendor and device are joined by one space. An unknown device under a known vendor
  // gives "device" and its hex id, and an unknown vendor gives `PCI vvvv:dddd`, zero-padded, as
  // 0x3 and 0x30 show.
  EXPECT_EQ(sysinfo::pci_name(ids, 0x8086, 0x3e92), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(sysinfo::pci_name(ids, 0x1002, 0x73bf),
            "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  EXPECT_EQ(sysinfo::pci_name(ids, 0x8086, 0x1234), "Intel Corporation device 1234");
  EXPECT_EQ(sysinfo::pci_name(ids, 0x10de, 0x2206), "PCI 10de:2206");
  EXPECT_EQ(sysinfo::pci_name("", 0x3, 0x30), "PCI 0003:0030");
}

TEST(SystemInfo, MergesAdaptersAsTheRulesSay) {
  using sysinfo::Adapter;
  std::vector<sysinfo::Gpu> nvidia = {{"NVIDIA GeForce RTX 3080", 10240}};
  std::vector<std::pair<Adapter, std::string>> others = {
      {{0x10de, 0x2206, 0}, "NVIDIA Corporation GA102 [GeForce RTX 3080]"},  // the same card, seen again
      {{0x8086, 0x3e92, 0}, "Intel Corporation UHD Graphics 630"},
      {{0x1234, 0x1111, 0}, "QEMU Virtual Video Controller"},
      {{0x1414, 0x0001, 0}, "Microsoft Basic Render Driver"},
      {{0x1414, 0x0002, 0}, "Remote Display Adapter"},
      {{0x1002, 0x73bf, 17163091968}, "nvidia geforce rtx 3080"},  // same name, other case
      {{0x1002, 0x73bf, 17163091968}, "AMD Radeon RX 6900 XT"},
  };
  auto gpus = sysinfo::merge_gpus(nvidia, others);
  // Seven candidates become three. The tool's card comes first; the 0x10de adapter is dropped only
  // when the tool listed cards. The virtual and the two 0x1414 adapters are left out, and so is a
  // name equal to a listed one ignoring case.
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].name, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(gpus[0].vram_mb, 10240u);
  EXPECT_EQ(gpus[1].name, "Intel Corporation UHD Graphics 630");
  EXPECT_EQ(gpus[1].vram_mb, 0u);
  // 17163091968 / 1048576 = 16368 MiB.
  EXPECT_EQ(gpus[2].vram_mb, 16368u);
  // Without the NVIDIA tool, an NVIDIA card is listed from the adapter tree.
  auto no_tool = sysinfo::merge_gpus({}, {others[0]});
  ASSERT_EQ(no_tool.size(), 1u);
  EXPECT_EQ(no_tool[0].name, "NVIDIA Corporation GA102 [GeForce RTX 3080]");
}

TEST(SystemInfo, DiskOfTheHomeFolderIsTheLongestMatchingMount) {
  auto mounts = sysinfo::parse_mounts(
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /home ext4 rw 0 0\n"
      "/dev/sdc1 /home/al\\040ice/big\\040disk ext4 rw 0 0\n"
      "/dev/sdd1 /homer ext4 rw 0 0\n");
  ASSERT_EQ(mounts.size(), 5u);
  // The \040 escapes in the mount table are turned back into spaces.
  EXPECT_EQ(mounts[3].point, "/home/al ice/big disk");
  std::map<std::string, uint64_t> space = {{"/", 100}, {"/home", 200}, {"/home/al ice/big disk", 300}, {"/homer", 999}};
  auto free = [&](const std::string& p) -> std::optional<uint64_t> {
    if (!space.count(p)) return std::nullopt;
    return space[p];
  };
  // The longest mount point that contains the path wins, and /homer does not count as holding
  // /home paths.
  EXPECT_EQ(sysinfo::disk_free_for("/home/al ice", mounts, free), 200u);
  EXPECT_EQ(sysinfo::disk_free_for("/home/al ice/big disk/x", mounts, free), 300u);
  EXPECT_EQ(sysinfo::disk_free_for("/srv", mounts, free), 100u);
  // With an empty home, the largest free space of all mounts is returned; with no mounts, the
  // result is 0.
  EXPECT_EQ(sysinfo::disk_free_for("", mounts, free), 999u);  // no home: the largest
  EXPECT_EQ(sysinfo::disk_free_for("/x", {}, free), 0u);
}

TEST(SystemPaths, UserFoldersFromTheXdgConfiguration) {
  TempDir home;
  // Only the documents folder is configured, with $HOME expanded; the desktop and downloads
  // folders fall back to Desktop and Downloads under home.
  home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n");
  ScopedEnv h("HOME", home.path());
  ScopedEnv x("XDG_CONFIG_HOME", home / ".config");
  ScopedEnv u("USER", "alice");
  CommandHarness harness(system_commands::register_commands);
  Outcome o = harness.call("system_paths", nullptr);
  ASSERT_TRUE(o.ok) << o.error;
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  Json expected;
  expected["user"] = "alice";
  expected["computer"] = host;
  expected["home"] = home.path();
  expected["documents"] = home / "Mes documents";
  expected["desktop"] = home / "Desktop";
  expected["downloads"] = home / "Downloads";
  // Comparing the dumps fixes both the values and the order of the keys.
  EXPECT_EQ(o.value.dump(), expected.dump());
}

// A stand-in for xdg-open on PATH records how it was started.
class SystemOpen : public ::testing::Test {
 protected:
  SystemOpen() {
    // The script writes its argument count, its first argument and the targets of descriptors 0 to
    // 2 to a temporary file, then renames it, so `recorded()` never reads a partly written record.
    std::string script =
        dir.write("bin/xdg-open",
                  "#!/bin/sh\n"
                  "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                  "printf '%s|%s|%s\\n%s\\n%s\\n' \"$#\" \"$1\" \"$a\" \"$b\" \"$c\" > \"$RECORD.tmp\"\n"
                  "mv \"$RECORD.tmp\" \"$RECORD\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // What the stand-in recorded, once it has (the test's time-out bounds a stand-in that never runs).
  std::string recorded() {
    while (!std::filesystem::exists(dir / "record")) std::this_thread::sleep_for(10ms);
    return read_all(dir / "record");
  }

  TempDir dir;
  ScopedEnv path{"PATH", (dir / "bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  ScopedEnv record{"RECORD", dir / "record"};
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")};
  CommandHarness harness{system_commands::register_commands};
};

TEST_F(SystemOpen, AddressesGoToTheDefaultHandlerAsOneArgumentWithoutOurStreams) {
  for (std::string target : {"https://example.org/a b?c=1&d=$(x)", "mailto:a@b.c", "http://localhost:1/"}) {
    std::filesystem::remove(dir / "record");
    Outcome o = harness.call("system_open", Json{{"target", target}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
    // There is one argument, passed unchanged even with spaces, &, and $(x), and all three
    // standard streams point at /dev/null.
    EXPECT_EQ(recorded(), "1|" + target + "|/dev/null\n/dev/null\n/dev/null\n");
  }
}

TEST_F(SystemOpen, PathsMustExistAndFoldersGoToTheFileManager) {
  EXPECT_EQ(harness.call("system_open", Json{{"target", dir / "missing.txt"}}).error,
            "Introuvable : " + (dir / "missing.txt"));
  // An empty target is refused as not found, with nothing after the prefix.
  EXPECT_EQ(harness.call("system_open", Json{{"target", ""}}).error, "Introuvable : ");
  dir.write("docs/-rf", "x");
  ASSERT_TRUE(harness.call("system_open", Json{{"target", dir / "docs/-rf"}}).ok);
  EXPECT_EQ(recorded(), "1|" + (dir / "docs/-rf") + "|/dev/null\n/dev/null\n/dev/null\n");
  std::filesystem::remove(dir / "record");
  ASSERT_TRUE(harness.call("system_open", Json{{"target", dir / "docs/"}}).ok);
  // The trailing slash of a folder is dropped before it is passed on.
  EXPECT_EQ(recorded(), "1|" + (dir / "docs") + "|/dev/null\n/dev/null\n/dev/null\n");
}

TEST(SystemOpenFailure, ReportsTheSystemsTextWhenNoHandlerCanStart) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  CommandHarness harness(system_commands::register_commands);
  // With no opener on PATH, the error is the system's text for the failed start.
  EXPECT_EQ(harness.call("system_open", Json{{"target", "https://example.org/"}}).error, "No such file or directory");
}

}  // namespace

namespace {

TEST(Program, CapturesOutputAndBoundsTheWait) {
  auto out = program::output_of({"sh", "-c", "printf 'a\\nb'; echo err >&2"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "a\nb");
  // A program that cannot start gives no value, not empty text.
  EXPECT_FALSE(program::output_of({"/nonexistent/program"}).has_value());
  // Closes its output and goes on: killed at the deadline, what it printed kept.
  auto slow = program::output_of({"sh", "-c", "echo early; exec >&-; sleep 30"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(*slow, "early\n");
}

}  // namespace
