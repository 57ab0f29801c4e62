/*
 * Runs small /bin/sh scripts through os::Process to check argument and environment passing, stdin
 * and stdout pipes, exit status, process groups and start errors. It also checks that a child's
 * whole tree ends through kill_tree, through dropping the handle and through kill_live_groups.
 * read_all drains a pipe, bounding each wait so a stuck child cannot hang the test. sh wraps a
 * script in spawn options over the merged environment.
 */
#include "os/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "../support/proc_probe.hpp"

namespace {

using test_support::alive;
using test_support::becomes;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;  // bounded: a test never hangs
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is end of stream once every writer has closed, and a negative result also ends the
    // loop, so the caller gets whatever arrived so far.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

os::SpawnOptions sh(const std::string& script) {
  os::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.env = os::merged_environment({});
  return o;
}

TEST(Process, ArgumentsPassVerbatimAndEnvironmentMerges) {
  setenv("SKERROW_INHERITED", "kept", 1);
  auto o = sh("printf '[%s]' \"$@\"; echo; echo \"$SKERROW_INHERITED $SKERROW_SET\"");
  // With sh -c the first word after the script becomes $0, so "zero" is not printed. The rest show
  // that spaces, dollar signs, quotes, a glob and an empty argument reach the script unchanged.
  o.argv.insert(o.argv.end(), {"zero", "a b", "$HOME", "'q'", "*", ""});
  // An explicit entry replaces an inherited value of the same name, as the expected "replaced
  // over" line shows.
  o.env = os::merged_environment({{"SKERROW_SET", "over"}, {"SKERROW_INHERITED", "replaced"}});
  auto p = os::Process::spawn(o);
  std::string out = read_all(p.take_stdout().get());
  EXPECT_EQ(out, "[a b][$HOME]['q'][*][]\nreplaced over\n");
  EXPECT_EQ(p.wait(), 0);
  unsetenv("SKERROW_INHERITED");
}

TEST(Process, StdinPipeAndExitStatus) {
  auto o = sh("read line; echo \"got $line\"; exit 7");
  o.in = os::Stdio::Pipe;
  auto p = os::Process::spawn(o);
  os::UniqueFd in = p.take_stdin();
  os::write_all(in.get(), "hello\n");
  // The write end is closed before stdout is read, so nothing on this side keeps the child's input
  // open.
  in.reset();
  EXPECT_EQ(read_all(p.take_stdout().get()), "got hello\n");
  EXPECT_EQ(p.wait(), 7);
  EXPECT_EQ(p.wait(), 7);  // asked again, same answer
  EXPECT_TRUE(p.exited());
}

TEST(Process, OwnProcessGroup) {
  auto p = os::Process::spawn(sh("ps -o pgid= -p $$"));
  std::string out = read_all(p.take_stdout().get());
  // $$ is the spawned shell itself, so a group id equal to its pid means the child leads a process
  // group of its own.
  EXPECT_EQ(std::stol(out), p.pid());
  p.wait();
}

TEST(Process, StartFailuresCarryTheSystemText) {
  os::SpawnOptions missing;
  missing.argv = {"/no/such/program"};
  try {
    os::Process::spawn(missing);
    ADD_FAILURE() << "started";
  } catch (const os::OsError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  auto bad_dir = sh("true");
  bad_dir.cwd = "/no/such/folder";
  EXPECT_THROW(os::Process::spawn(bad_dir), os::OsError);
}

// Descendants in the group, in a session of their own, and orphans still holding the
// output pipe all end; the reader then sees end of stream.
TEST(Process, KillTreeEndsEverythingItStarted) {
  auto p = os::Process::spawn(
      sh("sleep 201 & echo $!; setsid sleep 202 & echo $!; (setsid sleep 203 & echo $!); sleep 204 & echo $!; wait"));
  os::UniqueFd out = p.take_stdout();
  std::string text;
  char buf[256];
  while (std::count(text.begin(), text.end(), '\n') < 4) {
    pollfd pf{out.get(), POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 20000), 1);
    ssize_t n = read(out.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  ASSERT_EQ(pids.size(), 4u);
  for (pid_t pid : pids) EXPECT_TRUE(becomes(pid, "sleep")) << pid;
  p.kill_tree();
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << pid;
  EXPECT_EQ(read_all(out.get()), "");  // every writer is gone: end of stream
  // A death by SIGKILL is reported as 128 plus the signal number.
  EXPECT_EQ(p.wait(), 128 + SIGKILL);
}

TEST(Process, DroppingTheHandleKillsTheTree) {
  pid_t child;
  {
    auto p = os::Process::spawn(sh("sleep 205 & echo $!; wait"));
    std::string line;
    os::UniqueFd out = p.take_stdout();
    char c;
    while (read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    child = static_cast<pid_t>(std::stol(line));
    EXPECT_TRUE(becomes(child, "sleep"));
  }
  // Leaving the scope destroyed p, and that alone must have ended the background sleep.
  EXPECT_FALSE(alive(child));
}

// What runs at host exit: every child not yet reaped is ended with its group.
TEST(Process, LiveGroupsAreKilledAtExit) {
  auto done = os::Process::spawn(sh("true"));
  done.wait();
  auto running = os::Process::spawn(sh("sleep 206 & wait"));
  os::kill_live_groups();
  EXPECT_EQ(running.wait(), 128 + SIGKILL);
}

TEST(WriteAll, ClosedReaderIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, the write would raise SIGPIPE by default. Here it must throw OsError
  // instead.
  close(fds[0]);
  try {
    os::write_all(fds[1], "data");
    ADD_FAILURE() << "written";
  } catch (const os::OsError& e) {
    EXPECT_STREQ(e.what(), "Broken pipe");
  }
  close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));  // nothing left to hit the process later
}

}  // namespace
