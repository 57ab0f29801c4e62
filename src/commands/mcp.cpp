#include "commands/mcp.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "os/process.hpp"
#include "os/utf8.hpp"

namespace mcp_commands {
namespace {

constexpr size_t kReadSize = 8192;
// A longer line (no newline in sight) is dropped rather than held in memory.
constexpr size_t kMaxLineBytes = size_t{16} << 20;
// After its output ends a server normally exits at once; one that lingers is ended.
constexpr int kExitGraceMs = 5000;

struct Server {
  Server(os::Process p, uint64_t n) : child(std::move(p)), instance(n) {}
  os::Process child;  // dropping it ends the server's whole tree
  // Tells this process's events from those of an earlier or later one under the same id.
  uint64_t instance;
  os::UniqueFd stdin_fd;
  std::mutex write_mu;  // one line at a time into this server's input
};

// The running servers by id. The mutex is never held while lines are read or written, so
// a server that stops reading its input holds back only the lines sent to it.
struct McpState {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Server>> servers;
  std::atomic<uint64_t> next_instance{1};

  std::shared_ptr<Server> take(const std::string& id) {
    auto it = servers.find(id);
    if (it == servers.end()) return nullptr;
    auto server = std::move(it->second);
    servers.erase(it);
    return server;
  }
};

void emit(EventSink& events, const std::string& name, Json payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
    // The page may be gone; the server's bookkeeping goes on.
  }
}

// Waits a little for a process whose output has ended, then ends it. Its exit code, or
// null when it had to be killed or its status is unreadable.
std::optional<int> finish(os::Process& child) {
  if (child.wait_exit_for(std::chrono::milliseconds(kExitGraceMs))) return child.wait();
  child.kill_tree();
  return std::nullopt;
}

// Reads the server's output line by line until it ends. Each read is scanned once; a
// line longer than kMaxLineBytes is dropped with a notice and the lines after it still come.
void read_lines(std::weak_ptr<McpState> weak_state, std::weak_ptr<Server> mine, os::UniqueFd out, EventSink& events,
                const std::string& id, uint64_t instance) {
  char buf[kReadSize];
  std::string pending;
  bool dropping = false;  // inside a line that is over the cap
  auto line_out = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::valid(line)) return false;
    emit(events, "mcp-line", Json{{"id", id}, {"line", std::move(line)}, {"instance", instance}});
    return true;
  };
  auto drop_notice = [&] {
    std::fprintf(stderr, "skerrow: ligne du serveur MCP %s ignorée : plus de %zu octets\n", id.c_str(), kMaxLineBytes);
  };
  try {
    bool reading = true;
    while (reading) {
      ssize_t n = read(out.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0 && dropping) drop_notice();
        if (n == 0 && !dropping && !pending.empty()) line_out(std::move(pending));
        break;
      }
      const char* p = buf;
      const char* end = buf + n;
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        size_t len = static_cast<size_t>((nl ? nl : end) - p);
        if (!dropping && pending.size() + len > kMaxLineBytes) {
          dropping = true;
          std::string().swap(pending);
        }
        if (!dropping) pending.append(p, len);
        if (!nl) break;
        p = nl + 1;
        if (dropping) {
          drop_notice();
          dropping = false;
        } else if (!line_out(std::move(pending))) {
          reading = false;
          break;
        }
        pending.clear();
      }
    }
  } catch (const std::exception& e) {
    // Out of memory or the like: this server's output is given up, its exit still reported.
    std::fprintf(stderr, "skerrow: lecture du serveur MCP %s interrompue : %s\n", id.c_str(), e.what());
  }
  out.reset();  // a server still writing now gets a broken pipe

  // Only this server's own record: a newer server started under the same id stays. The
  // reader holds its server only weakly, so dropping the record still ends the process.
  std::shared_ptr<Server> taken;
  auto state = weak_state.lock();
  if (!state) return;  // the host is shutting down: nobody is listening any more
  {
    std::lock_guard lock(state->mu);
    auto it = state->servers.find(id);
    bool own = it != state->servers.end() && !it->second.owner_before(mine) && !mine.owner_before(it->second);
    if (own) taken = state->take(id);
  }
  state.reset();
  std::optional<int> code;
  if (taken) code = finish(taken->child);
  emit(events, "mcp-exit", Json{{"id", id}, {"code", code ? Json(*code) : Json(nullptr)}, {"instance", instance}});
}

void stop(std::shared_ptr<Server> server) {
  if (server) server->child.kill_tree();
}

Json spawn(const std::shared_ptr<McpState>& state, Runtime& runtime, EventSink& events, const Args& args) {
  std::string id = args.str("id");
  std::string command = args.str("command");
  std::vector<std::string> argv = args.strings("args");
  std::map<std::string, std::string> env = args.string_map("env");

  {
    std::lock_guard lock(state->mu);
    stop(state->take(id));
  }

  // Through the shell so that script shims on the search path resolve; "$0" "$@" hands
  // over the command and each argument exactly as given, never split or interpreted.
  os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"", command};
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.env = os::merged_environment(env);
  options.in = os::Stdio::Pipe;
  options.out = os::Stdio::Pipe;
  options.err = os::Stdio::Null;
  std::shared_ptr<Server> server;
  try {
    server = std::make_shared<Server>(os::Process::spawn(options), state->next_instance++);
  } catch (const os::OsError& e) {
    throw CommandError("Impossible de lancer " + command + " : " + e.what());
  }
  server->stdin_fd = server->child.take_stdin();
  if (!server->stdin_fd) throw CommandError("stdin indisponible");
  os::UniqueFd out = server->child.take_stdout();
  if (!out) throw CommandError("stdout indisponible");

  std::shared_ptr<Server> replaced;
  {
    std::lock_guard lock(state->mu);
    auto& slot = state->servers[id];
    replaced = std::move(slot);
    slot = server;
  }
  stop(std::move(replaced));

  auto fd = std::make_shared<os::UniqueFd>(std::move(out));
  std::weak_ptr<McpState> weak = state;
  std::weak_ptr<Server> weak_server = server;
  try {
    runtime.spawn([weak, weak_server, fd, events = &events, id, instance = server->instance] {
      read_lines(weak, weak_server, std::move(*fd), *events, id, instance);
    });
  } catch (const std::exception& e) {
    // Without its reader the server would run unheard: stop it again.
    std::shared_ptr<Server> mine;
    {
      std::lock_guard lock(state->mu);
      auto it = state->servers.find(id);
      if (it != state->servers.end() && it->second == server) mine = state->take(id);
    }
    stop(std::move(mine));
    throw CommandError("Impossible de lancer " + command + " : " + e.what());
  }
  return Json{{"instance", server->instance}};
}

Json send(McpState& state, const Args& args) {
  std::string id = args.str("id");
  std::string line = args.str("line");
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(state.mu);
    auto it = state.servers.find(id);
    if (it == state.servers.end()) throw CommandError("Serveur MCP non démarré");
    server = it->second;
  }
  line += '\n';
  std::lock_guard lock(server->write_mu);
  try {
    os::write_all(server->stdin_fd.get(), line);
  } catch (const os::OsError& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

Json kill(McpState& state, const Args& args) {
  std::string id = args.str("id");
  std::lock_guard lock(state.mu);
  stop(state.take(id));
  return nullptr;
}

}  // namespace

void register_commands(HostServices& host) {
  auto state = std::make_shared<McpState>();
  Runtime* runtime = &host.runtime;
  EventSink* events = &host.events;
  host.registry.add("mcp_spawn", Lane::Async, [state, runtime, events](const Args& args) -> Json {
    return spawn(state, *runtime, *events, args);
  });
  host.registry.add("mcp_send", Lane::Async, [state](const Args& args) -> Json { return send(*state, args); });
  host.registry.add("mcp_kill", Lane::Async, [state](const Args& args) -> Json { return kill(*state, args); });
}

}  // namespace mcp_commands
