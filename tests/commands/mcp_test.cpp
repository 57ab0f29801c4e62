/*
 * Tests the MCP process commands end to end. mcp_spawn starts a child under a caller-chosen id,
 * mcp_send writes one line to its input, and mcp_kill stops it. The child's output returns as
 * mcp-line events and its end as one mcp-exit event, each carrying the id and an instance number.
 * The Mcp fixture records each id it started and how many processes each one got, so TearDown can
 * kill them and wait for every exit. Most cases drive sh scripts; the last exchanges JSON-RPC with
 * a real node server.
 */
#include "commands/mcp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../support/proc_probe.hpp"
#include "../support/test_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::alive;
using test_support::becomes;
using test_support::TestHost;

// The repository's node_modules: SKERROW_NODE_MODULES when set, else the nearest one
// above this source file.
fs::path node_modules() {
  // The environment variable wins. Otherwise the search walks up from this source file's
  // directory, stops at the filesystem root, and returns an empty path when nothing is found; the
  // later exists check then fails with a hint.
  if (const char* env = getenv("SKERROW_NODE_MODULES")) return env;
  for (fs::path dir = fs::path(__FILE__).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "node_modules")) return dir / "node_modules";
    if (dir == dir.root_path()) break;
  }
  return {};
}

class Mcp : public ::testing::Test {
 protected:
  void SetUp() override { mcp_commands::register_commands(t.host); }

  // Every server started by a test has ended before the sink goes away.
  void TearDown() override {
    // Servers such as cat end only when killed, so every started id is killed before the exits are
    // awaited.
    for (const auto& id : started) {
      t.call("mcp_kill", Json{{"id", id}});
    }
    // spawned counts processes, not ids: an id started twice must report two exits before the
    // fixture and its event sink are destroyed.
    for (const auto& [id, count] : spawned) {
      EXPECT_TRUE(t.events.wait_for("mcp-exit", "id", id, count)) << id;
    }
  }

  Outcome spawn(const std::string& id, const std::string& command, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    // Only successful spawns are recorded, so a failed start is neither killed nor waited for.
    Outcome o = t.call("mcp_spawn", Json{{"id", id}, {"command", command}, {"args", args}, {"env", env}});
    if (o.ok) {
      started.insert(id);
      ++spawned[id];
    }
    return o;
  }

  Outcome sh(const std::string& id, const std::string& script) { return spawn(id, "sh", {"-c", script}); }

  // The events of one server, in order: lines as text, the exit as "exit:<code>".
  std::vector<std::string> trace(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : t.events.all()) {
      // Events without an id read as the empty string and are skipped. The exit code is dumped as
      // JSON, so a killed process, reported with a null code, reads as exit:null.
      if (e.payload.value("id", "") != id) continue;
      if (e.name == "mcp-line") out.push_back(e.payload["line"]);
      if (e.name == "mcp-exit") out.push_back("exit:" + e.payload["code"].dump());
    }
    return out;
  }

  // count is how many exits must have been recorded under this id, which matters for ids that are
  // started again.
  bool exited(const std::string& id, size_t count = 1) { return t.events.wait_for("mcp-exit", "id", id, count); }

  TestHost t;
  std::set<std::string> started;
  // Maps each id to how many processes it received; started only says whether an id still needs
  // killing.
  std::map<std::string, size_t> spawned;
};

TEST_F(Mcp, LinesThenExitCode) {
  ASSERT_TRUE(sh("mcp_a", "echo one; echo 'deux é'; echo three").ok);
  ASSERT_TRUE(exited("mcp_a"));
  EXPECT_EQ(trace("mcp_a"), (std::vector<std::string>{"one", "deux é", "three", "exit:0"}));
  auto lines = t.events.payloads("mcp-line");
  ASSERT_FALSE(lines.empty());
  // The instance number is not known in advance, so it is read from the first line and spliced
  // into the expected text. The exact dump pins every field and their order.
  uint64_t instance = lines[0]["instance"];
  std::string n = std::to_string(instance);
  EXPECT_EQ(lines[0].dump(), R"({"id":"mcp_a","line":"one","instance":)" + n + "}");
  EXPECT_EQ(t.events.payloads("mcp-exit")[0].dump(), R"({"id":"mcp_a","code":0,"instance":)" + n + "}");

  ASSERT_TRUE(sh("mcp_b", "echo bye; exit 4").ok);
  ASSERT_TRUE(exited("mcp_b"));
  EXPECT_EQ(trace("mcp_b"), (std::vector<std::string>{"bye", "exit:4"}));
}

TEST_F(Mcp, LineEndingsAndFinalLineWithoutLineFeed) {
  // Expected: a CR just before LF is removed, so "bare\r\r\n" keeps one CR; the lone LF gives an
  // empty line; and "last", with no newline at the end, is still delivered.
  ASSERT_TRUE(sh("mcp_le", "printf 'crlf\\r\\n\\nbare\\r\\r\\nlast'").ok);
  ASSERT_TRUE(exited("mcp_le"));
  EXPECT_EQ(trace("mcp_le"), (std::vector<std::string>{"crlf", "", "bare\r", "last", "exit:0"}));
}

TEST_F(Mcp, LongLinesCrossReads) {
  // The 20000-byte line has to be rebuilt from whatever pieces the pipe hands over and arrive as a
  // single line.
  ASSERT_TRUE(sh("mcp_long", "head -c 20000 /dev/zero | tr '\\0' y; echo; echo short").ok);
  ASSERT_TRUE(exited("mcp_long"));
  EXPECT_EQ(trace("mcp_long"), (std::vector<std::string>{std::string(20000, 'y'), "short", "exit:0"}));
}

// A line over the cap is dropped whole, and reading goes on with the next line.
TEST_F(Mcp, OverLongLineIsDroppedAndTheNextOneDelivered) {
  // 16 MiB is the cap checked here. The y line, one byte over, must vanish, while the z line at
  // exactly the cap must arrive whole.
  const size_t cap = size_t{16} << 20;
  std::string script = "echo before; head -c " + std::to_string(cap + 1) +
                       " /dev/zero | tr '\\0' y; echo; echo after; head -c " + std::to_string(cap) +
                       " /dev/zero | tr '\\0' z; echo; printf tail";
  ASSERT_TRUE(sh("mcp_huge", script).ok);
  ASSERT_TRUE(exited("mcp_huge"));
  std::vector<std::string> tr = trace("mcp_huge");
  for (auto& line : tr) {
    // Long lines are shortened to their first letter and their length, so 16777216 z's compare as
    // "z x 16777216" and a failure message stays readable.
    if (line.size() > 100) line = line.substr(0, 1) + " x " + std::to_string(line.size());
  }
  EXPECT_EQ(tr, (std::vector<std::string>{"before", "after", "z x " + std::to_string(cap), "tail", "exit:0"}));
}

TEST_F(Mcp, ArgumentsAreNeverResplitOrInterpreted) {
  // The arguments go straight to printf: spaces, $HOME, quotes, * and ; come through literally.
  // The %s\n format repeats for each argument, so the empty one still yields an empty line.
  ASSERT_TRUE(spawn("mcp_args", "printf", {"%s\\n", "a b", "$HOME", "'q'", "*", "x;echo injected", ""}).ok);
  ASSERT_TRUE(exited("mcp_args"));
  EXPECT_EQ(trace("mcp_args"), (std::vector<std::string>{"a b", "$HOME", "'q'", "*", "x;echo injected", "", "exit:0"}));
}

TEST_F(Mcp, SendWritesOneLineAndKillEndsTheServer) {
  ASSERT_TRUE(spawn("mcp_cat", "cat", {}).ok);
  // Each successful send answers null. cat echoes every line, so seeing é come back means all
  // three lines were written and read before the kill.
  for (const char* line : {R"({"jsonrpc":"2.0","id":1})", "", "é"}) {
    Outcome o = t.call("mcp_send", Json{{"id", "mcp_cat"}, {"line", line}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
  }
  ASSERT_TRUE(t.events.wait_for("mcp-line", "line", "é"));
  Outcome k = t.call("mcp_kill", Json{{"id", "mcp_cat"}});
  ASSERT_TRUE(k.ok);
  EXPECT_TRUE(k.value.is_null());
  ASSERT_TRUE(exited("mcp_cat"));
  // A killed process has no exit code, so its exit reads exit:null.
  EXPECT_EQ(trace("mcp_cat"), (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1})", "", "é", "exit:null"}));

  // Once killed, the id has no record, so a send fails with the not-started message.
  Outcome after = t.call("mcp_send", Json{{"id", "mcp_cat"}, {"line", "x"}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.error, "Serveur MCP non démarré");
}

TEST_F(Mcp, UnknownIdsAndBadArguments) {
  // Killing an unknown id succeeds and returns null, while sending to one fails.
  Outcome k = t.call("mcp_kill", Json{{"id", "mcp_none"}});
  EXPECT_TRUE(k.ok);
  EXPECT_TRUE(k.value.is_null());
  EXPECT_EQ(t.call("mcp_send", Json{{"id", "mcp_none"}, {"line", "x"}}).error, "Serveur MCP non démarré");
  // env is required even when empty, and args must hold only strings. These errors come before
  // anything starts, so no event is ever recorded.
  EXPECT_EQ(t.call("mcp_spawn", Json{{"id", "m"}, {"command", "cat"}, {"args", Json::array()}}).error,
            "argument manquant « env » pour la commande mcp_spawn");
  EXPECT_EQ(t.call("mcp_spawn", Json{{"id", "m"}, {"command", "cat"}, {"args", {1}}, {"env", Json::object()}}).error,
            "argument invalide « args » pour la commande mcp_spawn : liste de textes attendu");
  EXPECT_TRUE(t.events.all().empty());
}

// The first process stops before the second starts; its reader leaves the second one's
// record alone, so the second keeps answering and reports its own exit later.
TEST_F(Mcp, SpawnTwiceUnderOneIdReplacesTheFirst) {
  ASSERT_TRUE(sh("mcp_2", "echo first $$; exec cat").ok);
  ASSERT_TRUE(t.events.wait_until([](const auto& events) { return !events.empty(); }));
  std::string first_line = t.events.payloads("mcp-line")[0]["line"];
  // The line reads "first <pid>", so the pid starts at character 6.
  pid_t first_pid = static_cast<pid_t>(std::stol(first_line.substr(6)));
  ASSERT_TRUE(sh("mcp_2", "echo second; exec cat").ok);
  // Spawning again under the same id stops the first process before returning, so it is already
  // gone here. Its exit, with a null code, is the first mcp-exit recorded.
  EXPECT_FALSE(alive(first_pid));
  ASSERT_TRUE(exited("mcp_2"));
  EXPECT_EQ(t.events.payloads("mcp-exit")[0]["code"], nullptr);

  // The second cat echoes this line, which shows the first reader left the new record in place.
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_2"}, {"line", "still here"}}).ok);
  ASSERT_TRUE(t.events.wait_for("mcp-line", "line", "still here"));
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_2"}, {"line", "exit"}}).ok);
  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_2"}}).ok);
  ASSERT_TRUE(exited("mcp_2", 2));
  auto tr = trace("mcp_2");
  // The first one's exit comes after its own line; the second's lines follow, then its exit.
  ASSERT_GE(tr.size(), 5u);
  EXPECT_EQ(tr.back(), "exit:null");
  EXPECT_NE(std::find(tr.begin(), tr.end(), "second"), tr.end());
  EXPECT_LT(std::find(tr.begin(), tr.end(), first_line), std::find(tr.begin(), tr.end(), "exit:null"));
}

// Every process gets its own instance number, answered by mcp_spawn and carried by its
// events: the late exit of a server stopped and started again under the same id carries
// the old number, and the new server's lines the new one.
TEST_F(Mcp, RestartUnderOneIdTellsTheInstancesApart) {
  Outcome first = sh("mcp_re", "echo up; exec cat");
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(first.value.contains("instance"));
  // mcp_spawn answers with the instance number given to this process.
  uint64_t old_instance = first.value["instance"];
  ASSERT_TRUE(t.events.wait_for("mcp-line", "instance", old_instance));
  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_re"}}).ok);
  Outcome second = sh("mcp_re", "echo again; exec cat");
  ASSERT_TRUE(second.ok) << second.error;
  uint64_t new_instance = second.value["instance"];
  EXPECT_NE(new_instance, old_instance);
  // This exit is the old server's, arriving after the new one has started.
  ASSERT_TRUE(exited("mcp_re"));
  ASSERT_TRUE(t.events.wait_for("mcp-line", "instance", new_instance));
  auto exits = t.events.payloads("mcp-exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["instance"], old_instance);
  EXPECT_EQ(exits[0]["code"], nullptr);
  for (const auto& line : t.events.payloads("mcp-line")) {
    // Only the first server printed up, so every other line must carry the new instance.
    EXPECT_EQ(line["instance"], line["line"] == "up" ? old_instance : new_instance) << line.dump();
  }
  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_re"}}).ok);
  ASSERT_TRUE(exited("mcp_re", 2));
  EXPECT_EQ(t.events.payloads("mcp-exit")[1]["instance"], new_instance);
}

// Two starts racing under one id: whichever is registered last keeps running and
// answering, and the replaced one's reader never takes its record.
TEST_F(Mcp, RacingStartsUnderOneIdKeepTheirRecordsApart) {
  // Each round uses a fresh id, since the interleaving of the two starts can differ from one run
  // to the next.
  for (int round = 0; round < 5; ++round) {
    std::string id = "mcp_race" + std::to_string(round);
    Json args{{"id", id}, {"command", "cat"}, {"args", Json::array()}, {"env", Json::object()}};
    // t.start launches both spawns without waiting, so either one may be registered last.
    auto a = t.start("mcp_spawn", args);
    auto b = t.start("mcp_spawn", args);
    ASSERT_TRUE(TestHost::await(std::move(a)).ok);
    ASSERT_TRUE(TestHost::await(std::move(b)).ok);
    started.insert(id);
    spawned[id] += 2;
    // The replaced process reports a null exit and the survivor echoes ping, so the trace holds
    // exactly those two entries.
    ASSERT_TRUE(exited(id));  // the replaced one
    Outcome sent = t.call("mcp_send", Json{{"id", id}, {"line", "ping"}});
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_TRUE(t.events.wait_for("mcp-line", "id", id));
    EXPECT_EQ(trace(id), (std::vector<std::string>{"exit:null", "ping"}));
  }
}

// A server that never reads its input holds back only the lines sent to it: other
// servers still get theirs, and stopping it ends the blocked send with the write error.
TEST_F(Mcp, ServerThatStopsReadingHoldsBackOnlyItself) {
  // The deaf server reads a single byte, announces that it has stopped reading, and then stays
  // alive as sleep.
  ASSERT_TRUE(sh("mcp_deaf", "head -c 1 >/dev/null; echo reading stopped; exec sleep 300").ok);
  ASSERT_TRUE(spawn("mcp_echo", "cat", {}).ok);
  // The 4 MiB send runs in the background and blocks once the pipe is full.
  auto blocked = t.start("mcp_send", Json{{"id", "mcp_deaf"}, {"line", std::string(4 << 20, 'z')}});
  ASSERT_TRUE(t.events.wait_for("mcp-line", "line", "reading stopped"));  // the send has begun
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_echo"}, {"line", "through"}}).ok);
  ASSERT_TRUE(t.events.wait_for("mcp-line", "line", "through"));
  EXPECT_NE(blocked.wait_for(0s), std::future_status::ready);  // 4 MiB cannot fit in the pipe
  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_deaf"}}).ok);
  // Killing the deaf server ends the pending write, and the send fails with the system's
  // broken-pipe text.
  Outcome o = TestHost::await(std::move(blocked));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Broken pipe");
  ASSERT_TRUE(exited("mcp_deaf"));
}

TEST_F(Mcp, EnvironmentPairsOverrideInheritedOnes) {
  // Set in this process so the child inherits them, and unset once the child has exited. The
  // expected PATH shows that inherited variables are kept while the given pairs replace or add.
  setenv("SKERROW_MCP_INHERITED", "from host", 1);
  setenv("SKERROW_MCP_REPLACED", "old", 1);
  ASSERT_TRUE(spawn("mcp_env", "sh",
                    {"-c", "echo \"$SKERROW_MCP_INHERITED|$SKERROW_MCP_REPLACED|$SKERROW_MCP_NEW|$PATH\""},
                    {{"SKERROW_MCP_REPLACED", "new"}, {"SKERROW_MCP_NEW", "added"}})
                  .ok);
  ASSERT_TRUE(exited("mcp_env"));
  unsetenv("SKERROW_MCP_INHERITED");
  unsetenv("SKERROW_MCP_REPLACED");
  EXPECT_EQ(trace("mcp_env"),
            (std::vector<std::string>{"from host|new|added|" + std::string(getenv("PATH")), "exit:0"}));
}

TEST_F(Mcp, MissingCommandStartsThenExitsWithTheShellsCode) {
  // Starting counts as success even though the program does not exist; the failure shows only as
  // exit code 127, with no lines.
  Outcome o = spawn("mcp_missing", "skerrow-no-such-command", {"--flag"});
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(exited("mcp_missing"));
  EXPECT_EQ(trace("mcp_missing"), (std::vector<std::string>{"exit:127"}));
}

// A line that is not UTF-8 ends the reading; the server, now writing into a closed pipe,
// ends and its exit is still reported.
TEST_F(Mcp, InvalidUtf8LineEndsTheReader) {
  // The byte \377 never occurs in UTF-8, so the second line ends the reading. The loop keeps
  // writing until the process meets the closed pipe.
  ASSERT_TRUE(sh("mcp_bad", "printf 'ok\\n\\377\\nafter\\n'; while :; do echo more || exit 9; sleep 0.05; done").ok);
  ASSERT_TRUE(exited("mcp_bad"));
  auto tr = trace("mcp_bad");
  // Only ok and the exit are recorded; after is never delivered.
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_EQ(tr[0], "ok");
  EXPECT_TRUE(tr[1] == "exit:141" || tr[1] == "exit:9") << tr[1];  // SIGPIPE, or the failed write
}

// A server whose helper process holds its output: stopping it stops the helper too.
TEST_F(Mcp, KillEndsTheServersChildren) {
  // The shell prints the pid of its background sleep and waits on it, so that helper outlives
  // nothing unless the kill reaches it.
  ASSERT_TRUE(sh("mcp_tree", "sleep 300 & echo $!; wait").ok);
  ASSERT_TRUE(t.events.wait_until([](const auto& events) { return !events.empty(); }));
  pid_t helper = static_cast<pid_t>(std::stol(t.events.payloads("mcp-line")[0]["line"].get<std::string>()));
  // The helper is confirmed to be running sleep before the kill, so the check after it concerns
  // that process.
  EXPECT_TRUE(becomes(helper, "sleep"));
  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_tree"}}).ok);
  ASSERT_TRUE(exited("mcp_tree"));
  EXPECT_FALSE(alive(helper));
}

// Dropping the command state (the host going away) ends every server it holds.
TEST(McpState, DroppingTheStateEndsTheServers) {
  // Outlives any reader still finishing after the state is gone.
  static auto* events = new test_support::RecordingEvents;
  Runtime runtime;
  pid_t pid = 0;
  {
    // The registry, host and command state are built by hand in an inner scope; leaving that scope
    // destroys them.
    Registry registry(runtime);
    HostServices host{registry, *events, runtime};
    mcp_commands::register_commands(host);
    Outcome o = call_command(registry, "mcp_spawn",
                             Json{{"id", "mcp_drop"},
                                  {"command", "sh"},
                                  {"args", {"-c", "echo $$; exec sleep 300"}},
                                  {"env", Json::object()}});
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_TRUE(events->wait_until([](const auto& e) { return !e.empty(); }));
    pid = static_cast<pid_t>(std::stol(events->payloads("mcp-line")[0]["line"].get<std::string>()));
    // The shell must have exec'd into sleep, so the pid checked afterwards is the server itself.
    ASSERT_TRUE(becomes(pid, "sleep"));
  }
  // Once the registry is gone, that server process no longer exists.
  EXPECT_FALSE(alive(pid));
}

// Looks for a JSON-RPC reply with the given id among output lines. Lines that are not JSON objects
// are skipped, since parsing without exceptions gives a non-object.
bool has_response(const std::vector<test_support::RecordingEvents::Event>& events, int id) {
  for (const auto& e : events) {
    if (e.name != "mcp-line") continue;
    Json msg = Json::parse(e.payload["line"].get<std::string>(), nullptr, false);
    if (msg.is_object() && msg.value("id", Json()) == id) return true;
  }
  return false;
}

// Same search as has_response, but it returns the matching message, or null when none has arrived.
Json response(const test_support::RecordingEvents& events, int id) {
  for (const auto& p : events.payloads("mcp-line")) {
    Json msg = Json::parse(p["line"].get<std::string>(), nullptr, false);
    if (msg.is_object() && msg.value("id", Json()) == id) return msg;
  }
  return nullptr;
}

TEST_F(Mcp, RealServerAnswersInitializeAndToolsList) {
  // Uses the example MCP server installed by npm; the assertion says how to provide it.
  fs::path server = node_modules() / "@modelcontextprotocol/server-everything/dist/index.js";
  ASSERT_TRUE(fs::exists(server)) << "no " << server << " (run npm ci, or set SKERROW_NODE_MODULES)";
  ASSERT_TRUE(spawn("mcp_every", "node", {server.string(), "stdio"}).ok);
  Json init{{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2025-06-18"},
              {"capabilities", Json::object()},
              {"clientInfo", {{"name", "skerrow-test"}, {"version", "0.1.1"}}}}}};
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_every"}, {"line", init.dump()}}).ok);
  // Starting node can be slow, so this wait allows 30 seconds.
  ASSERT_TRUE(t.events.wait_until([](const auto& e) { return has_response(e, 1); }, 30s));
  Json answer = response(t.events, 1);
  EXPECT_TRUE(answer["result"]["serverInfo"].contains("name")) << answer.dump();
  EXPECT_TRUE(answer["result"]["capabilities"].contains("tools")) << answer.dump();

  // initialized is a notification without an id, so no reply is awaited before tools/list is sent.
  Json initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_every"}, {"line", initialized.dump()}}).ok);
  Json list{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}, {"params", Json::object()}};
  ASSERT_TRUE(t.call("mcp_send", Json{{"id", "mcp_every"}, {"line", list.dump()}}).ok);
  ASSERT_TRUE(t.events.wait_until([](const auto& e) { return has_response(e, 2); }, 30s));
  Json tools = response(t.events, 2)["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  std::set<std::string> names;
  for (const auto& tool : tools) names.insert(tool["name"].get<std::string>());
  // The listed tools must include one named echo.
  EXPECT_TRUE(names.count("echo")) << tools.dump();

  ASSERT_TRUE(t.call("mcp_kill", Json{{"id", "mcp_every"}}).ok);
  ASSERT_TRUE(exited("mcp_every"));
  // A killed server has no exit code, so the last trace entry is exit:null.
  EXPECT_EQ(trace("mcp_every").back(), "exit:null");
}

}  // namespace
