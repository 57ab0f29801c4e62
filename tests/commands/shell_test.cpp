/*
 * Drives `shell_run` and `shell_kill` through a `TestHost` and checks both the returned record and
 * the shell-output events. Each `ShellRun` test registers the shell commands and gets a fresh
 * temporary folder as root, which is removed afterward. `run()` sends one call and expects
 * success, while `chunks()` and `streamed()` rebuild one stream of one `runId` from the recorded
 * events, in order. The tests cover exit codes, the working folder, argument errors, time-out
 * clamping, killing whole process trees, output caps, UTF-8 repair, locale defaults, reused run
 * ids and concurrency.
 */
#include "commands/shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/proc_probe.hpp"
#include "../support/test_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::alive;
using test_support::becomes;
using test_support::TestHost;

// Expected wherever bytes are not valid UTF-8, whether they are wrong in the output or cut in two
// at a read boundary.
const std::string kReplacement = "\xEF\xBF\xBD";

class ShellRun : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_commands::register_commands(t.host);
    // `mkdtemp` rewrites the XXXXXX in place, so the template must be a writable array; a null
    // result fails `SetUp` and the test body is skipped.
    char tmpl[] = "/tmp/skerrow-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Builds the four arguments `shell_run` requires; `ArgumentErrorsComeBeforeAnyProcess` shows
  // that leaving out root, `timeoutMs` or `runId` fails the call.
  Json args(const std::string& command, uint64_t timeout_ms = 20000, const std::string& run_id = "run_1") {
    return Json{{"root", dir.string()}, {"command", command}, {"timeoutMs", timeout_ms}, {"runId", run_id}};
  }

  Json run(const std::string& command, uint64_t timeout_ms = 20000, const std::string& run_id = "run_1") {
    // The 60 s wait for the call is well above the default 20 s command time-out, so a run that
    // times out still returns its record.
    Outcome o = t.call("shell_run", args(command, timeout_ms, run_id), 60s);
    EXPECT_TRUE(o.ok) << o.error;
    return o.value;
  }

  // The chunks of one stream of one run, in the order they were emitted.
  std::vector<std::string> chunks(const std::string& run_id, const std::string& stream) {
    std::vector<std::string> out;
    for (const auto& p : t.events.payloads("shell-output")) {
      if (p["runId"] == run_id && p["stream"] == stream) out.push_back(p["chunk"]);
    }
    return out;
  }

  std::string streamed(const std::string& run_id, const std::string& stream) {
    std::string all;
    for (const auto& c : chunks(run_id, stream)) all += c;
    return all;
  }

  TestHost t;
  fs::path dir;
};

// Reads the whitespace-separated `$!` values the commands echo, and stops at the first token that
// is not a number.
std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST_F(ShellRun, AccentedOutputArrivesIntactInResultAndEvents) {
  Json r = run("echo 'café déjà'");
  EXPECT_EQ(r["stdout"], "café déjà\n");
  EXPECT_EQ(r["stderr"], "");
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["timedOut"], false);
  EXPECT_TRUE(r["durationMs"].is_number_unsigned());
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // The keys are compared in order, so the record must hold exactly these five fields in this
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "code", "durationMs", "timedOut"}));
  EXPECT_EQ(streamed("run_1", "stdout"), "café déjà\n");
  auto events = t.events.payloads("shell-output");
  ASSERT_FALSE(events.empty());
  // Comparing the first event as text fixes its field order and shows that the accented letters go
  // out unescaped.
  EXPECT_EQ(events[0].dump(), R"({"runId":"run_1","stream":"stdout","chunk":"café déjà\n"})");
}

TEST_F(ShellRun, ExitCodesAreReportedNotFailures) {
  const struct {
    const char* command;
    int code;
  } cases[] = {
      {"true", 0}, {"false", 1}, {"exit 3", 3}, {"exit 255", 255}, {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    Json r = run(c.command);
    EXPECT_EQ(r["code"], c.code) << c.command;
    EXPECT_EQ(r["timedOut"], false) << c.command;
  }
}

TEST_F(ShellRun, ShellFeaturesAndCanonicalWorkingFolder) {
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  Json a = args("pwd -P; echo $((6*7)) | tr 4 X");
  // The root goes through a symlink and a `..` step, and `pwd -P` must print the fully resolved
  // real folder. `$((6*7)) | tr 4 X` gives X2, which shows a real shell with arithmetic and pipes.
  a["root"] = (dir / "link").string() + "/../link";
  Outcome o = t.call("shell_run", a);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value["stdout"], fs::canonical(dir / "real").string() + "\nX2\n");
}

TEST_F(ShellRun, StderrOnlyLeavesStdoutEmpty) {
  Json r = run("echo oops >&2; exit 2");
  EXPECT_TRUE(r["stdout"].is_string());
  EXPECT_EQ(r["stdout"], "");
  EXPECT_EQ(r["stderr"], "oops\n");
  EXPECT_EQ(r["code"], 2);
  // A stream with no output sends no events, not even empty ones.
  EXPECT_TRUE(chunks("run_1", "stdout").empty());
  EXPECT_EQ(streamed("run_1", "stderr"), "oops\n");
}

TEST_F(ShellRun, StandardInputIsAtEndAtOnce) {
  // `read` fails and `cat` ends at once, so stdin is already at its end; if it were left open, the
  // run would wait for the time-out.
  Json r = run("if read line; then echo got; else echo eof; fi; cat; echo done");
  EXPECT_EQ(r["stdout"], "eof\ndone\n");
  EXPECT_EQ(r["timedOut"], false);
}

TEST_F(ShellRun, MissingRootFailsAndEmitsNothing) {
  Outcome o = t.call(
      "shell_run",
      Json{{"root", (dir / "missing").string()}, {"command", "touch made"}, {"timeoutMs", 5000}, {"runId", "run_x"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Dossier de travail introuvable : No such file or directory");
  // No events are sent, because the missing root is refused before any process starts.
  EXPECT_TRUE(t.events.all().empty());
}

TEST_F(ShellRun, RootThatIsAFileCannotStart) {
  std::ofstream(dir / "file") << "x";
  Json a = args("echo hi");
  a["root"] = (dir / "file").string();
  Outcome o = t.call("shell_run", a);
  EXPECT_FALSE(o.ok);
  // A root that exists but is not a folder fails only at launch, with its own prefix and the
  // system's text.
  EXPECT_EQ(o.error, "Impossible de lancer la commande : Not a directory");
  EXPECT_TRUE(t.events.all().empty());
}

TEST_F(ShellRun, ArgumentErrorsComeBeforeAnyProcess) {
  const std::string touch = "touch " + (dir / "made").string();
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"root", dir.string()}, {"command", touch}, {"runId", "r"}},
       "argument manquant « timeoutMs » pour la commande shell_run"},
      {Json{{"root", dir.string()}, {"command", touch}, {"timeoutMs", -5}, {"runId", "r"}},
       "argument invalide « timeoutMs » pour la commande shell_run : entier positif ou nul attendu"},
      {Json{{"root", dir.string()}, {"command", touch}, {"timeoutMs", "1000"}, {"runId", "r"}},
       "argument invalide « timeoutMs » pour la commande shell_run : entier positif ou nul attendu"},
      {Json{{"root", dir.string()}, {"command", touch}, {"timeoutMs", 1000}},
       "argument manquant « runId » pour la commande shell_run"},
      {Json{{"command", touch}, {"timeoutMs", 1000}, {"runId", "r"}},
       "argument manquant « root » pour la commande shell_run"},
  };
  for (const auto& c : cases) {
    Outcome o = t.call("shell_run", c.args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_EQ(t.call("shell_kill", Json::object()).error, "argument manquant « runId » pour la commande shell_kill");
  // The file must not exist, which shows each bad call was refused before `touch` could run.
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_TRUE(t.events.all().empty());
}

TEST(ShellTimeout, ClampedToOneSecondAndTenMinutes) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 1000},        {1, 1000},        {999, 1000},       {1000, 1000},         {45000, 45000},
      {600000, 600000}, {600001, 600000}, {3600000, 600000}, {UINT64_MAX, 600000},
  };
  // Any value under 1000 becomes 1000 and any value over 600000 becomes 600000, up to
  // `UINT64_MAX`.
  for (auto [given, used] : cases) EXPECT_EQ(shell_commands::clamp_timeout(given), used) << given;
}

// Background children, children in a session of their own and a detached orphan that
// still holds the output pipe all end with the run.
TEST_F(ShellRun, TimeOutKillsTheWholeTree) {
  // The children are a plain background sleep, a setsid one in its own session, a setsid orphan of
  // an exited subshell, and the foreground sleep. All must be dead after the time-out, even those
  // that left the run's process group.
  Json r = run("sleep 101 & echo $!; setsid sleep 102 & echo $!; (setsid sleep 103 & echo $!); sleep 104",
               /*timeout_ms=*/1);
  EXPECT_EQ(r["timedOut"], true);
  // A run ended by time-out reports a null code, not a number.
  EXPECT_TRUE(r["code"].is_null());
  EXPECT_GE(r["durationMs"].get<uint64_t>(), 1000u);  // 1 ms is raised to the 1 s floor
  auto pids = pids_in(r["stdout"]);
  ASSERT_EQ(pids.size(), 3u) << r["stdout"];
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << pid;
}

TEST_F(ShellRun, KillMidRunKeepsPartialOutput) {
  // `t.start` returns without waiting, so `shell_kill` can be sent while the run is still going.
  auto pending = t.start("shell_run", args("echo started; sleep 100 & echo $!; wait", 60000, "run_k"));
  ASSERT_TRUE(t.events.wait_until([](const auto& events) {
    std::string out;
    for (const auto& e : events) out += e.payload["chunk"].template get<std::string>();
    // Two newlines mean that both "started" and the background pid have been streamed, so the pid
    // is known before the kill.
    return std::count(out.begin(), out.end(), '\n') >= 2;
  }));
  Outcome k = t.call("shell_kill", Json{{"runId", "run_k"}});
  ASSERT_TRUE(k.ok);
  EXPECT_TRUE(k.value.is_null());
  Outcome o = TestHost::await(std::move(pending));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value["timedOut"], false);
  EXPECT_TRUE(o.value["code"].is_null());
  std::string out = o.value["stdout"];
  // "started\n" is 8 bytes, so `substr(8)` begins at the pid.
  ASSERT_EQ(out.rfind("started\n", 0), 0u) << out;
  auto pids = pids_in(out.substr(8));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(alive(pids[0]));
  // Killing again, or an id that never ran, is not an error.
  for (const char* id : {"run_k", "run_unknown"}) {
    Outcome again = t.call("shell_kill", Json{{"runId", id}});
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());
  }
}

TEST_F(ShellRun, LargeOutputIsStreamedWhileTheKeptPartIsCapped) {
  Json r = run("head -c 5000000 /dev/zero | tr '\\0' x; echo tail >&2");
  auto out_chunks = chunks("run_1", "stdout");
  size_t total = 0;
  for (const auto& c : out_chunks) {
    // Each event holds one read of at most 8192 bytes.
    EXPECT_LE(c.size(), 8192u);
    EXPECT_EQ(c.find_first_not_of('x'), std::string::npos);
    total += c.size();
  }
  // Every byte is streamed, even though the result keeps less.
  EXPECT_EQ(total, 5000000u);
  std::string out = r["stdout"];
  // Whole reads are appended while the kept part is under 2 MiB. The last read may start at
  // 2097151 and add 8192, which gives the upper bound of 2105343.
  EXPECT_GE(out.size(), 2097152u);
  EXPECT_LE(out.size(), 2105343u);
  EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(r["stderr"], "tail\n");
  EXPECT_EQ(r["code"], 0);
}

TEST_F(ShellRun, CharacterSplitBetweenReadsIsBrokenInEventsButIntactInResult) {
  // One write of 8193 bytes: the first read takes 8192 and cuts the "é" in two.
  std::string content = std::string(8191, 'a') + "é\n";
  std::ofstream(dir / "split.txt", std::ios::binary) << content;
  Json r = run("cat split.txt");
  // The result joins the bytes before repairing them, so the é survives, while each event is
  // repaired on its own, so each half becomes a replacement.
  EXPECT_EQ(r["stdout"], content);
  auto c = chunks("run_1", "stdout");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], std::string(8191, 'a') + kReplacement);
  EXPECT_EQ(c[1], kReplacement + "\n");
}

TEST_F(ShellRun, InvalidBytesBecomeReplacementCharacters) {
  Json r = run("printf 'a\\377b\\n'");
  EXPECT_EQ(r["stdout"], "a" + kReplacement + "b\n");
}

TEST_F(ShellRun, LocaleIsUtf8WhenTheHostHasNone) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"LC_ALL", {}}, {"LC_CTYPE", {}}, {"LANG", {}}};
  // The three locale variables are saved and cleared so the run sees a host with none, and they
  // are restored before the checks so a failed expectation cannot leave them changed.
  for (auto& s : saved) {
    if (const char* v = getenv(s.name)) s.value = v;
    unsetenv(s.name);
  }
  Json bare = run("echo \"$LANG|$LC_ALL\"");
  setenv("LANG", "fr_FR.UTF-8", 1);
  Json french = run("echo \"$LANG\"");
  unsetenv("LANG");
  setenv("LC_ALL", "C", 1);
  Json chosen = run("echo \"$LANG|$LC_ALL\"");
  for (auto& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
  // With none set, the run gets `LANG=C.UTF-8`; a host `LANG` is passed through, and a host
  // `LC_ALL` stops any `LANG` from being added.
  EXPECT_EQ(bare["stdout"], "C.UTF-8|\n");
  EXPECT_EQ(french["stdout"], "fr_FR.UTF-8\n");
  EXPECT_EQ(chosen["stdout"], "|C\n");  // the host's own choice is left alone
}

// A run started under an id that is still running replaces and stops the first; the first
// run's clean-up leaves the second one's registration alone.
TEST_F(ShellRun, SecondRunUnderOneIdStopsTheFirstOnly) {
  auto first = t.start("shell_run", args("echo one; sleep 100", 60000, "run_dup"));
  // The test waits for the first run to really start before the second one reuses its id.
  ASSERT_TRUE(t.events.wait_for("shell-output", "chunk", "one\n"));
  auto second = t.start("shell_run", args("echo two; sleep 3; echo after", 60000, "run_dup"));
  Outcome a = TestHost::await(std::move(first));
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value["code"].is_null());
  EXPECT_EQ(a.value["timedOut"], false);
  // The first run ends as a kill does: a null code, with only the output it had so far.
  EXPECT_EQ(a.value["stdout"], "one\n");
  Outcome b = TestHost::await(std::move(second));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.value["code"], 0);
  // The second run outlives its `sleep 3` and prints "after", so the first run's clean-up did not
  // unregister or stop it.
  EXPECT_EQ(b.value["stdout"], "two\nafter\n");
}

// A finished interpreter whose background child still holds the output is bounded by the
// time-out; one whose child let go of the output finishes at once.
TEST_F(ShellRun, BackgroundChildrenAfterExit) {
  // The shell exits at once, but the background sleep still holds stdout, so the run ends only at
  // the 1 s time-out, which also kills the sleep.
  Json held = run("sleep 105 & echo $!", 1);
  EXPECT_EQ(held["timedOut"], true);
  EXPECT_TRUE(held["code"].is_null());
  auto pids = pids_in(held["stdout"]);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(alive(pids[0]));

  // The child no longer holds the pipe, so the run ends when the shell exits and the child is not
  // killed.
  Json detached = run("sleep 106 >/dev/null 2>&1 & echo $!", 60000);
  EXPECT_EQ(detached["timedOut"], false);
  EXPECT_EQ(detached["code"], 0);
  pids = pids_in(detached["stdout"]);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(becomes(pids[0], "sleep"));  // left running on purpose, as asked
  kill(pids[0], SIGKILL);
}

// Many short runs, ten at a time: each one ends as soon as its command does, never at its
// (ten-minute) time-out, whatever order the exit and the end of the streams come in.
TEST_F(ShellRun, ShortRunsEndWhenTheirCommandEnds) {
  for (int batch = 0; batch < 30; ++batch) {
    std::vector<std::future<Outcome>> runs;
    for (int i = 0; i < 10; ++i) {
      std::string id = "run_s" + std::to_string(batch) + "_" + std::to_string(i);
      // Alternating silent and printing commands varies whether the exit or the end of output
      // arrives first.
      runs.push_back(t.start("shell_run", args(i % 2 ? "true" : "echo x", 600000, id)));
    }
    for (int i = 0; i < 10; ++i) {
      Outcome o = TestHost::await(std::move(runs[i]), 60s);
      // Without this, the rest of the batch could stay running for up to its ten-minute time-out.
      if (!o.ok) {  // stuck: stop the rest before failing
        for (int j = 0; j < 10; ++j) {
          t.call("shell_kill", Json{{"runId", "run_s" + std::to_string(batch) + "_" + std::to_string(j)}});
        }
        FAIL() << "run " << batch << "_" << i << ": " << o.error;
      }
      EXPECT_EQ(o.value["code"], 0);
      EXPECT_EQ(o.value["timedOut"], false);
    }
  }
}

// Eight runs hold at once while another command answers; then they all finish.
TEST_F(ShellRun, ConcurrentRunsNeverHoldBackOtherCommands) {
  std::atomic<int> probes{0};
  // A counter command on the Async lane answering while eight runs are held shows that shell runs
  // do not block it.
  t.registry.add("probe", Lane::Async, [&](const Args&) -> Json { return ++probes; });
  const std::string gate = (dir / "go").string();
  std::vector<std::future<Outcome>> runs;
  for (int i = 0; i < 8; ++i) {
    std::string id = "run_c" + std::to_string(i);
    runs.push_back(
        t.start("shell_run",
                args("echo started; sleep 2; until [ -e " + gate + " ]; do sleep 0.05; done; echo done", 60000, id)));
  }
  ASSERT_TRUE(t.events.wait_for("shell-output", "chunk", "started\n", 8));
  Outcome p = t.call("probe", nullptr, 20s);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.value, 1);
  // `wait_for(0s)` only polls the future; no run may be ready before the gate exists.
  for (auto& r : runs) EXPECT_NE(r.wait_for(0s), std::future_status::ready);  // all still held by the gate
  std::ofstream(gate) << "";
  for (int i = 0; i < 8; ++i) {
    Outcome o = TestHost::await(std::move(runs[i]), 60s);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value["stdout"], "started\ndone\n");
    EXPECT_EQ(o.value["code"], 0);
    EXPECT_GE(o.value["durationMs"].get<uint64_t>(), 2000u);
  }
}

}  // namespace
