/*
 * Tests the Ollama commands: finding the executable, reporting status, starting a detached server
 * with a marker and pid file, installing from an HTTPS archive, and reading OLLAMA_HOST. Each
 * server test builds a Fixture. Its bin folder links the fake peer as `ollama`, its config points
 * at a private loopback port, and its spawns are counted from the "start pid=" lines that the fake
 * writes to its log. Install tests serve archives from an HttpsPeer and pass that peer's
 * certificate as ca_file. Waiting is kept short through config limits, and in one test through a
 * replaced answer clock.
 */
#include "commands/ollama.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../support/https_peer.hpp"
#include "../support/python_server.hpp"
#include "../support/temp_dir.hpp"
#include "../support/test_host.hpp"
#include "os/archive.hpp"
#include "os/process.hpp"

namespace {

using ollama_commands::Config;
using ollama_commands::LocalServer;

// canonical makes the path absolute, so the symlink the Fixture creates resolves from any folder;
// it throws if the script is missing.
std::string fake_ollama() {
  return std::filesystem::canonical(support_file("../../e2e/peers/ollama")).string();
}

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back;
// the socket is closed so the server under test can bind that number itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Reads the whole file as bytes; a file that does not exist yields an empty string, which the
// destructor and spawned_pids rely on when no server was ever started.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// rwxr-xr-x, so that locate accepts the file as executable.
void make_executable(const std::string& path) {
  ::chmod(path.c_str(), 0755);
}

// A home, a bin folder holding the fake server as `ollama`, and a port of its own. Kills
// at the end whatever server the host started (it is detached and would outlive the test).
struct Fixture {
  TempDir dir;
  // Each fixture gets its own port, so two fixtures in one test don't answer for each other.
  int port = free_port();
  // The fake appends its log here; the path reaches it through FAKE_OLLAMA_LOG, which spawned
  // servers inherit.
  std::string log = dir / "server.log";

  Fixture() {
    dir.mkdir("home");
    dir.mkdir("bin");
    // The link makes bin/ollama the fake server, and config() puts bin on the PATH.
    std::filesystem::create_symlink(fake_ollama(), dir / "bin/ollama");
    ::setenv("FAKE_OLLAMA_LOG", log.c_str(), 1);
  }
  // The pid file holds "pid start-time path"; matching the start time in signal_if_same keeps a
  // reused pid from being killed, and every logged spawn is then checked in the same way through
  // kill_if_fake.
  ~Fixture() {
    std::istringstream in(read_all(dir / "home/.skerrow/ollama-server.pid"));
    pid_t pid = 0;
    uint64_t start = 0;
    // Only when both fields parse; with no pid file nothing is signalled here.
    if (in >> pid >> start) os::signal_if_same(pid, start, SIGKILL);
    for (pid_t p : spawned_pids()) kill_if_fake(p);
    ::unsetenv("FAKE_OLLAMA_LOG");
    ::unsetenv("FAKE_OLLAMA_SILENT");
  }

  // Each log line starting with "start pid=" (10 characters) names one spawned process; rfind(...,
  // 0) == 0 is a prefix test. Servers started without FAKE_OLLAMA_LOG, such as decoys, never
  // appear here.
  std::vector<pid_t> spawned_pids() const {
    std::vector<pid_t> out;
    std::istringstream in(read_all(log));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("start pid=", 0) == 0) out.push_back(std::atoi(line.c_str() + 10));
    }
    return out;
  }
  // Kills only when the argument at index 1 contains "ollama" and a start time is known, and
  // passes that start time so a pid reused in between is left alone.
  static void kill_if_fake(pid_t pid) {
    auto args = os::command_line_of(pid);
    auto start = os::start_time_of(pid);
    if (args.size() >= 2 && args[1].find("ollama") != std::string::npos && start)
      os::signal_if_same(pid, *start, SIGKILL);
  }

  // Points every path into the temp folder. The zero pause and the 50 ms probe interval keep
  // starts quick, while the 20 s answer limit and 5 s stop limit leave room on a slow machine.
  Config config() const {
    Config c;
    c.base_url = "http://127.0.0.1:" + std::to_string(port);
    c.home = dir / "home";
    c.path_env = dir / "bin";
    c.install_dir = dir / "app/ollama";
    // Empty, so locate only searches bin and install_dir and never finds an installation elsewhere
    // on the machine.
    c.system_dirs = {};
    c.answer_limit = std::chrono::seconds(20);
    c.stop_limit = std::chrono::seconds(5);
    c.pause_before_spawn = std::chrono::milliseconds(0);
    c.probe_interval = std::chrono::milliseconds(50);
    return c;
  }
};

// A server started by hand on the fixture's port, as a user would (not by the host).
os::Process start_decoy(const Fixture& f, const std::string& origins) {
  // OLLAMA_HOST puts the decoy on the fixture's port and OLLAMA_ORIGINS sets which origins it
  // accepts; FAKE_OLLAMA_LOG is erased so the decoy is not counted as a spawn of the host.
  std::map<std::string, std::string> env{{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(f.port)}};
  env["OLLAMA_ORIGINS"] = origins;
  os::SpawnOptions o;
  o.argv = {f.dir / "bin/ollama", "serve"};
  o.env = os::merged_environment(env);
  o.env.erase("FAKE_OLLAMA_LOG");
  o.out = o.err = os::Stdio::Null;
  auto p = os::Process::spawn(o);
  // Polls every 50 ms until the decoy answers, so the test starts against a server that is already
  // listening.
  LocalServer probe(f.config(), nullptr);
  while (!probe.probe()) usleep(50000);
  return p;
}

// Candidate order is PATH entries, then install_dir/bin, then system_dirs, with folders and
// non-executable files passed over. The first case goes p1 (a folder), p2 (not executable), then
// takes p3.
TEST(OllamaLocate, TakesTheFirstExecutableFileInCandidateOrder) {
  TempDir dir;
  Config c;
  c.install_dir = dir / "app/ollama";
  c.system_dirs = {dir / "sys1", dir / "sys2"};
  dir.mkdir("p1/ollama");                 // a folder of that name
  dir.write("p2/ollama", "#!/bin/sh\n");  // not executable
  make_executable(dir.write("p3/ollama", "#!/bin/sh\n"));
  make_executable(dir.write("app/ollama/bin/ollama", "#!/bin/sh\n"));
  make_executable(dir.write("sys2/ollama", "#!/bin/sh\n"));
  make_executable(dir.write("rel/ollama", "#!/bin/sh\n"));
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "p1" + ":" + dir / "p2" + ":" + dir / "p3", dir / "p3/ollama"},
      {dir / "p1" + ":" + dir / "p2", dir / "app/ollama/bin/ollama"},
      {"rel:" + dir / "p2", dir / "app/ollama/bin/ollama"},  // relative PATH entries are skipped
      {"", dir / "app/ollama/bin/ollama"},
  };
  auto cwd = std::filesystem::current_path();
  // rel/ollama exists and is executable from here, so getting the install dir instead shows that
  // the relative entry was skipped rather than left unresolved.
  std::filesystem::current_path(dir.path());  // where the relative entry would lead
  for (const auto& k : cases) {
    c.path_env = k.path;
    EXPECT_EQ(ollama_commands::locate(c).value_or("none"), k.expected) << k.path;
  }
  std::filesystem::current_path(cwd);
  c.path_env = "";
  c.install_dir = "";
  // With PATH and install_dir empty, sys1 holds nothing and sys2 is taken; with only sys1 left,
  // nothing is found.
  EXPECT_EQ(ollama_commands::locate(c).value_or("none"), dir / "sys2/ollama");
  c.system_dirs = {dir / "sys1"};
  EXPECT_FALSE(ollama_commands::locate(c));
}

TEST(OllamaStatus, NothingInstalledNothingListening) {
  TempDir dir;
  Config c;
  // A port nobody listens on, and a PATH folder with no ollama, so the status reports neither
  // installed nor running.
  c.base_url = "http://127.0.0.1:" + std::to_string(free_port());
  c.home = dir.path();
  c.path_env = dir.path();
  c.system_dirs = {};
  c.install_dir = dir / "data/ollama";
  LocalServer server(c, nullptr);
  // The JSON keeps this key order, and installDir is the configured folder even though it doesn't
  // exist.
  EXPECT_EQ(server.status().dump(),
            R"({"installed":false,"running":false,"version":null,"path":null,"canAutoInstall":true,"installDir":")" +
                dir / "data/ollama" + R"("})");
  try {
    server.start(false);
    FAIL() << "started";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Ollama n'est pas installé.");
  }
}

TEST(OllamaStart, StartsDetachedWithOurOriginsMarkerAndPidFile) {
  Fixture f;
  ::unsetenv("OLLAMA_CONTEXT_LENGTH");
  test_support::TestHost host;
  ollama_commands::register_commands(host.host, f.config());
  auto outcome = host.call("ollama_start", nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, "0.0.0-fake");
  EXPECT_EQ(read_all(f.dir / "home/.skerrow/ollama-server"), ollama_commands::kMarkerText);
  auto pids = f.spawned_pids();
  ASSERT_EQ(pids.size(), 1u);
  std::istringstream pid_file(read_all(f.dir / "home/.skerrow/ollama-server.pid"));
  pid_t pid = 0;
  uint64_t start_time = 0;
  std::string path;
  pid_file >> pid >> start_time >> path;
  EXPECT_EQ(pid, pids[0]);
  // The pid file records the path as found on the PATH (the symlink), not its canonical target.
  EXPECT_EQ(path, f.dir / "bin/ollama");
  std::string log = read_all(f.log);
  // The fake logs the origins and context length it received in its environment.
  EXPECT_NE(log.find("origins=app://localhost ctx=16384"), std::string::npos) << log;
  // Its own session, apart from the host's.
  EXPECT_EQ(::getsid(pid), pid);

  auto status = host.call("ollama_status", nullptr);
  EXPECT_EQ(status.value["running"], true);
  EXPECT_EQ(status.value["path"], f.dir / "bin/ollama");
  // Already running with our origin: nothing more is spawned.
  EXPECT_TRUE(host.call("ollama_start", nullptr).ok);
  EXPECT_EQ(f.spawned_pids().size(), 1u);
}

// Already installed: install only starts it (no download), and a server that answers while
// no executable can be found still counts as installed.
TEST(OllamaInstall, AlreadyInstalledOnlyStartsAndAnAnsweringServerCountsAsInstalled) {
  Fixture f;
  Config c = f.config();
  // Port 1 with nothing behind it, so a successful install proves nothing was fetched.
  c.download_url = "https://127.0.0.1:1/never-fetched.tgz";
  test_support::TestHost host;
  ollama_commands::register_commands(host.host, c);
  auto outcome = host.call("ollama_install", nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  auto events = host.events.payloads("ollama-install");
  ASSERT_EQ(events.size(), 2u);
  // With no download the only events are start and done, both with zero byte counts; done carries
  // the version.
  EXPECT_EQ(events[0].dump(), Json({{"phase", "start"}, {"received", 0}, {"total", 0}, {"message", nullptr}}).dump());
  EXPECT_EQ(events[1].dump(),
            Json({{"phase", "done"}, {"received", 0}, {"total", 0}, {"message", "0.0.0-fake"}}).dump());
  EXPECT_FALSE(std::filesystem::exists(c.install_dir));

  Config elsewhere = c;
  // This folder is never created, and install_dir is cleared, so locate finds nothing, yet the
  // fixture's server still answers on the port.
  elsewhere.path_env = f.dir / "empty";
  elsewhere.install_dir = "";
  LocalServer blind(elsewhere, nullptr);
  EXPECT_EQ(
      blind.status().dump(),
      R"({"installed":true,"running":true,"version":"0.0.0-fake","path":null,"canAutoInstall":true,"installDir":null})");
}

TEST(OllamaStart, KeepsAnInheritedContextLength) {
  Fixture f;
  ::setenv("OLLAMA_CONTEXT_LENGTH", "", 1);
  LocalServer server(f.config(), nullptr);
  EXPECT_EQ(server.start(false), "0.0.0-fake");
  ::unsetenv("OLLAMA_CONTEXT_LENGTH");
  EXPECT_NE(read_all(f.log).find("origins=app://localhost ctx=\n"), std::string::npos) << read_all(f.log);
}

TEST(OllamaStart, NeverStopsAServerItDidNotStart) {
  Fixture f;
  auto decoy = start_decoy(f, "");  // refuses app://localhost
  // A pid file naming the decoy, but with another start time: not ours.
  f.dir.write("home/.skerrow/ollama-server.pid", std::to_string(decoy.pid()) + " 1\n" + (f.dir / "bin/ollama") + "\n");
  LocalServer server(f.config(), nullptr);
  try {
    server.start(false);
    FAIL() << "started";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("OLLAMA_ORIGINS"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("app://localhost"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(decoy.exited());
  EXPECT_TRUE(f.spawned_pids().empty());

  // At host start, a foreign server that accepts us is used as it is, marker or not.
  Fixture friendly;
  auto other = start_decoy(friendly, "app://localhost");
  LocalServer at_start(friendly.config(), nullptr);
  EXPECT_EQ(at_start.start(true), "0.0.0-fake");
  EXPECT_FALSE(other.exited());
  EXPECT_TRUE(friendly.spawned_pids().empty());
}

TEST(OllamaStart, RestartsOnlyItsOwnServer) {
  Fixture f;
  LocalServer server(f.config(), nullptr);
  ASSERT_EQ(server.start(false), "0.0.0-fake");
  pid_t first = f.spawned_pids().at(0);
  // At host start a server of ours without the marker is started again.
  std::filesystem::remove(f.dir / "home/.skerrow/ollama-server");
  ASSERT_EQ(server.start(true), "0.0.0-fake");
  auto pids = f.spawned_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[1], first);
  EXPECT_EQ(::kill(first, 0), -1);  // the old one is gone (and reaped)
  EXPECT_TRUE(server.marker_present());
}

TEST(OllamaStart, ConcurrentStartsSpawnOnce) {
  Fixture f;
  test_support::TestHost host;
  ollama_commands::register_commands(host.host, f.config());
  // host.start returns futures, so both commands run at once; exactly one logged spawn shows the
  // second waited for and reused the first.
  auto a = host.start("ollama_start", nullptr);
  auto b = host.start("ollama_start", nullptr);
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.ok) << ra.error;
  EXPECT_TRUE(rb.ok) << rb.error;
  EXPECT_EQ(f.spawned_pids().size(), 1u);
}

// A clock for the wait for an answer that stands still until the stand-in spawned for the
// current attempt has logged its start, and then jumps past any limit: each attempt gives up
// on a server that is up and silent, however long the machine takes to start it.
std::function<std::chrono::steady_clock::time_point()> time_up_once_started(const Fixture& f) {
  // Shared through a shared_ptr, so copies of the returned function advance the same clock. The
  // clock starts at the epoch and `seen` counts the spawns already answered with a jump.
  struct State {
    std::chrono::steady_clock::time_point now{};
    size_t seen = 0;
    bool due = false;
  };
  auto state = std::make_shared<State>();
  // f is captured by reference, so the Fixture must outlive the Config that holds this clock.
  return [&f, state] {
    if (state->due) {
      state->due = false;
      state->now += std::chrono::hours(1);
    } else if (size_t started = f.spawned_pids().size(); started > state->seen) {
      state->seen = started;
      state->due = true;
    }
    return state->now;
  };
}

TEST(OllamaStart, AServerThatNeverAnswersIsTriedTwiceThenReported) {
  Fixture f;
  ::setenv("FAKE_OLLAMA_SILENT", "1", 1);
  Config c = f.config();
  c.answer_clock = time_up_once_started(f);
  LocalServer server(c, nullptr);
  try {
    server.start(false);
    FAIL() << "started";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Ollama ne répond pas après le démarrage.");
  }
  auto pids = f.spawned_pids();
  ASSERT_EQ(pids.size(), 2u);
  // Signal 0 failing means the first process no longer exists, so it was stopped before the second
  // spawn.
  EXPECT_EQ(::kill(pids[0], 0), -1);  // the first was stopped before the second attempt
}

// --- install ---

bool run(const std::string& command) {
  // std::system returns 0 only when the shell command exits with status 0.
  return std::system(command.c_str()) == 0;
}

// A release archive with bin/ollama (the fake server) and whatever `extra` adds in the
// staging folder; `tar_args` lets a test add hostile entries.
std::string build_archive(const HttpsPeer& peer, const std::string& name, const std::string& extra_command = "") {
  // The fake is copied rather than linked so the archive holds the script itself;
  // lib/ollama/readme gives the install a second folder to unpack.
  TempDir stage;
  stage.mkdir("bin");
  std::filesystem::copy_file(fake_ollama(), stage / "bin/ollama");
  make_executable(stage / "bin/ollama");
  stage.write("lib/ollama/readme", "libs");
  // The archive is written into peer.root so the peer serves it. extra_command is appended to the
  // shell line: either more tar options or a further command after &&.
  std::string cmd = "cd " + stage.path() + " && tar czf " + peer.root / name + " bin lib" + extra_command;
  EXPECT_TRUE(run(cmd)) << cmd;
  return peer.url("/" + name);
}

// Nothing installed, the release downloaded from `peer`.
Config install_config(const Fixture& f, const HttpsPeer& peer) {
  Config c = f.config();
  // A folder that is never created, so no PATH entry yields an executable and install has to
  // download.
  c.path_env = f.dir / "empty";
  // The peer's certificate as the trust root, so the HTTPS download verifies.
  c.ca_file = peer.root / "cert.pem";
  return c;
}

TEST(OllamaInstall, DownloadsUnpacksAndStartsWithProgress) {
  HttpsPeer peer;
  if (!peer.ready) GTEST_SKIP() << "openssl unavailable";
  Fixture f;
  Config c = install_config(f, peer);
  c.answer_limit_after_install = std::chrono::milliseconds(0);
  c.download_url = build_archive(peer, "release.tgz");
  test_support::TestHost host;
  ollama_commands::register_commands(host.host, c);
  auto outcome = host.call("ollama_install", nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, "0.0.0-fake");
  auto events = host.events.payloads("ollama-install");
  // The expected order is download events, one install, one start and one done, so the last four
  // are fixed and index size - 4 is the final download event.
  ASSERT_GE(events.size(), 5u);
  uint64_t size = std::filesystem::file_size(peer.root / "release.tgz");
  // The first download event already carries the full size, taken from Content-Length.
  EXPECT_EQ(events.front().dump(),
            Json({{"phase", "download"}, {"received", 0}, {"total", size}, {"message", nullptr}}).dump());
  size_t last_download = events.size() - 4;
  EXPECT_EQ(events[last_download]["received"], size);
  EXPECT_EQ(events[last_download]["total"], size);
  EXPECT_EQ(events[events.size() - 3]["phase"], "install");
  EXPECT_EQ(events[events.size() - 2]["phase"], "start");
  EXPECT_EQ(events.back().dump(),
            Json({{"phase", "done"}, {"received", 0}, {"total", 0}, {"message", "0.0.0-fake"}}).dump());
  auto pid_file = read_all(f.dir / "home/.skerrow/ollama-server.pid");
  // The started server is the freshly unpacked one under install_dir, not anything on the PATH.
  EXPECT_NE(pid_file.find(c.install_dir + "/bin/ollama"), std::string::npos) << pid_file;
  EXPECT_TRUE(std::filesystem::exists(c.install_dir + "/lib/ollama/readme"));

  // Without Content-Length, total stays 0 until the last download event.
  Fixture g;
  Config c2 = g.config();
  c2.path_env = g.dir / "empty";
  c2.ca_file = c.ca_file;
  c2.answer_limit_after_install = std::chrono::milliseconds(0);
  c2.download_url = peer.url("/nolength/release.tgz");
  test_support::TestHost host2;
  ollama_commands::register_commands(host2.host, c2);
  ASSERT_TRUE(host2.call("ollama_install", nullptr).ok);
  auto ev2 = host2.events.payloads("ollama-install");
  EXPECT_EQ(ev2.front()["total"], 0);
  // Without a header the size is only known once the body ends, so the final download event
  // reports the bytes received.
  EXPECT_EQ(ev2[ev2.size() - 4]["total"], size);
}

TEST(OllamaInstall, RefusesHostileArchivesAndLeavesTheFolderAsItWas) {
  HttpsPeer peer;
  if (!peer.ready) GTEST_SKIP() << "openssl unavailable";
  struct Case {
    const char* name;
    std::string extra;
  } cases[] = {
      {"dotdot.tgz", " --transform=s,^lib/ollama/readme,../x,"},
      {"absolute.tgz", " -P --transform=s,^lib/ollama/readme,/tmp/skerrow-absolute-x,"},
      {"linkout.tgz", " && ln -s /etc lib/out && tar czf OUT bin lib"},
  };
  for (auto& k : cases) {
    std::string out = peer.root / k.name;
    std::string extra = k.extra;
    if (auto at = extra.find("OUT"); at != std::string::npos) extra.replace(at, 3, out);
    Fixture f;
    Config c = f.config();
    c.path_env = f.dir / "empty";
    c.ca_file = peer.root / "cert.pem";
    c.download_url = build_archive(peer, k.name, extra);
    // A file already in install_dir must survive a refused install unchanged.
    f.dir.write("app/ollama/keep.txt", "before");
    LocalServer server(c, nullptr);
    try {
      server.install();
      ADD_FAILURE() << k.name << " installed";
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find("refusé"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_all(f.dir / "app/ollama/keep.txt"), "before") << k.name;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "app/ollama/bin")) << k.name;
    // No staging folder named ollama.new may be left beside the install folder after the refusal.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "app/ollama.new")) << k.name;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "app/x")) << k.name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/skerrow-absolute-x")) << k.name;
    EXPECT_TRUE(f.spawned_pids().empty()) << k.name;
  }
}

// A download that stops moving ends with an error, and frees the way for the next command.
TEST(OllamaInstall, GivesUpOnADownloadThatStalls) {
  HttpsPeer peer;
  if (!peer.ready) GTEST_SKIP() << "openssl unavailable";
  Fixture f;
  Config c = install_config(f, peer);
  // Stall limits small enough that the half-sent download is given up within about a second.
  c.stall = {1024, std::chrono::seconds(1)};
  // Creates release.tgz, which the /stall/ path serves only in part.
  build_archive(peer, "release.tgz");
  c.download_url = peer.url("/stall/release.tgz");  // half the file, then silence
  test_support::TestHost host;
  ollama_commands::register_commands(host.host, c);
  auto installed = host.call("ollama_install", nullptr);
  ASSERT_FALSE(installed.ok);
  EXPECT_EQ(installed.error.rfind("Téléchargement interrompu : ", 0), 0u) << installed.error;
  EXPECT_FALSE(std::filesystem::exists(c.install_dir));
  auto started = host.call("ollama_start", nullptr);
  // After the failed install the command still reports a missing install, and nothing was
  // unpacked.
  EXPECT_EQ(started.error, "Ollama n'est pas installé.");
}

TEST(OllamaInstall, RefusedDownloadIsReported) {
  HttpsPeer peer;
  if (!peer.ready) GTEST_SKIP() << "openssl unavailable";
  Fixture f;
  Config c = install_config(f, peer);
  c.download_url = peer.url("/missing.tgz");
  LocalServer server(c, nullptr);
  try {
    server.install();
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Téléchargement refusé (HTTP 404 Not Found)");
  }
  // An untrusted certificate is never accepted.
  c.ca_file = "";
  c.download_url = build_archive(peer, "release.tgz");
  LocalServer strict(c, nullptr);
  try {
    strict.install();
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Téléchargement impossible : ", 0), 0u) << e.what();
  }
}

// Link targets are resolved from the entry's folder and must stay within the archive root. lib/x/a
// -> ../b gives lib/b, inside. lib/a -> ../../etc climbs above the root. lib/a -> x/../../.. goes
// lib/x, lib, root, then above it. Absolute, ".." from the root, and empty targets are refused.
TEST(ArchiveLinks, StayInsideTable) {
  struct Case {
    const char* entry;
    const char* target;
    bool inside;
  } cases[] = {
      {"lib/a.so", "a.so.1", true},   {"lib/x/a", "../b", true}, {"lib/a", "../../etc", false},
      {"a", "/etc/passwd", false},    {"a", "..", false},        {"lib/a", "./../lib/./b", true},
      {"lib/a", "x/../../..", false}, {"lib/a", "", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(archive_unpack::link_stays_inside(k.entry, k.target), k.inside) << k.entry << " -> " << k.target;
}

}  // namespace

namespace {

TEST(OllamaConfig, FollowsOllamaHostOnlyOnLoopback) {
  struct Case {
    const char* value;
    const char* base;
  } cases[] = {
      {"127.0.0.1:20000", "http://127.0.0.1:20000"},
      {"http://127.0.0.1:20001", "http://127.0.0.1:20001"},
      {"0.0.0.0:11434", "http://127.0.0.1:11434"},
      {"192.168.1.5:11434", "http://127.0.0.1:11434"},
      {"127.0.0.1:1@evil.example", "http://127.0.0.1:11434"},
      {"", "http://127.0.0.1:11434"},
  };
  for (const auto& k : cases) {
    ::setenv("OLLAMA_HOST", k.value, 1);
    EXPECT_EQ(ollama_commands::config_from_environment({"app://localhost"}, "/data").base_url, k.base) << k.value;
  }
  ::setenv("OLLAMA_HOST", "127.0.0.1:20002", 1);
  // server_url_from_environment applies the same rule, and an unset variable gives the default.
  EXPECT_EQ(ollama_commands::server_url_from_environment(), "http://127.0.0.1:20002");
  ::unsetenv("OLLAMA_HOST");
  EXPECT_EQ(ollama_commands::server_url_from_environment(), "http://127.0.0.1:11434");
  auto c = ollama_commands::config_from_environment({"app://localhost", "http://127.0.0.1:1420"}, "/data");
  // install_dir is the data folder plus /ollama, and the origins are kept as given.
  EXPECT_EQ(c.install_dir, "/data/ollama");
  EXPECT_EQ(c.origins.size(), 2u);
}

}  // namespace
