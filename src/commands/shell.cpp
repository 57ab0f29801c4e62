#include "commands/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include "os/latch.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"
#include "os/utf8.hpp"

namespace shell_commands {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 8192;
// A stream keeps appending while it holds at most this much: 2 MiB plus at most one read.
constexpr size_t kKeepWhileAtMost = 2 * 1024 * 1024 - 1;

// The registry's end of a run's kill signal: sending it, or dropping it, stops the run.
class KillSender {
 public:
  explicit KillSender(std::shared_ptr<os::Latch> latch) : latch_(std::move(latch)) {}
  ~KillSender() { latch_->fire(); }
  KillSender(const KillSender&) = delete;
  KillSender& operator=(const KillSender&) = delete;
  const os::Latch* target() const { return latch_.get(); }

 private:
  std::shared_ptr<os::Latch> latch_;
};

// The running commands by run id. The mutex is held only to insert or remove one entry;
// senders are dropped (and so fired) after it is released.
struct ShellState {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<KillSender>> runs;
};

const char* shell_program() {
  return access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
}

// The host's environment, with a UTF-8 locale when the host has none, so that programs
// write their text as UTF-8.
std::map<std::string, std::string> shell_environment() {
  auto env = os::merged_environment({});
  auto set = [&](const char* name) {
    auto it = env.find(name);
    return it != env.end() && !it->second.empty();
  };
  if (!set("LC_ALL") && !set("LC_CTYPE") && !set("LANG")) env["LANG"] = "C.UTF-8";
  return env;
}

void emit_chunk(EventSink& events, const std::string& run_id, const char* stream, std::string_view bytes) {
  try {
    events.emit("shell-output", Json{{"runId", run_id}, {"stream", stream}, {"chunk", utf8::lossy(bytes)}});
  } catch (...) {
    // The page may be gone; the run goes on.
  }
}

// Reads one output stream to its end, sending every read as an event and keeping the
// first 2 MiB (plus one read). Once `stop` fires (the tree is dead), it takes what is
// still buffered in the pipe and ends, even if something outside the tree kept it open.
std::string read_stream(int fd, const os::Latch& stop, EventSink& events, const std::string& run_id,
                        const char* stream) {
  std::string kept;
  char buf[kReadSize];
  int drain_left = -1;
  for (;;) {
    if (drain_left < 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) {
        int capacity = fcntl(fd, F_GETPIPE_SZ);
        drain_left = (capacity > 0 ? capacity : 65536) / static_cast<int>(kReadSize) + 1;
      }
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      emit_chunk(events, run_id, stream, std::string_view(buf, static_cast<size_t>(n)));
      if (kept.size() <= kKeepWhileAtMost) kept.append(buf, static_cast<size_t>(n));
      if (drain_left > 0 && --drain_left == 0) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (drain_left >= 0) break;
      continue;
    }
    break;  // a read error ends the stream with what it has
  }
  return utf8::lossy(kept);
}

enum class End { Finished, TimedOut, Killed };

std::mt19937& random_engine() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

Json run(ShellState& state, EventSink& events, const Args& args) {
  std::string root = args.str("root");
  std::string command = args.str("command");
  uint64_t timeout_ms = clamp_timeout(args.u64("timeoutMs"));
  std::string run_id = args.str("runId");

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(root, ec);
  if (ec) throw CommandError("Dossier de travail introuvable : " + ec.message());

  os::SpawnOptions options;
  options.argv = {shell_program(), "-c", command};
  options.cwd = dir.string();
  options.env = shell_environment();
  options.in = os::Stdio::Null;

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  std::optional<os::Process> proc;
  try {
    proc.emplace(os::Process::spawn(options));
  } catch (const os::OsError& e) {
    throw CommandError("Impossible de lancer la commande : " + std::string(e.what()));
  }

  auto kill = std::make_shared<os::Latch>();
  std::unique_ptr<KillSender> replaced;
  {
    std::lock_guard lock(state.mu);
    auto& slot = state.runs[run_id];
    replaced = std::move(slot);
    slot = std::make_unique<KillSender>(kill);
  }
  replaced.reset();  // a run still registered under this id is stopped

  os::UniqueFd out = proc->take_stdout();
  os::UniqueFd err = proc->take_stderr();
  for (int fd : {out.get(), err.get()}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  os::Latch stop, out_done, err_done;
  std::string out_text, err_text;
  std::thread out_reader, err_reader;
  // Whatever happens below, the tree is gone and the readers have ended before we leave.
  struct Joiner {
    os::Process& proc;
    os::Latch& stop;
    std::thread& a;
    std::thread& b;
    ~Joiner() {
      proc.kill_tree();
      stop.fire();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{*proc, stop, out_reader, err_reader};
  // A reader that fails still counts as done, so the run ends instead of waiting for it.
  struct Fire {
    os::Latch& latch;
    ~Fire() { latch.fire(); }
  };
  out_reader = threads::start("lecture de la sortie d'une commande", [&] {
    Fire done{out_done};
    out_text = read_stream(out.get(), stop, events, run_id, "stdout");
  });
  err_reader = threads::start("lecture des erreurs d'une commande", [&] {
    Fire done{err_done};
    err_text = read_stream(err.get(), stop, events, run_id, "stderr");
  });

  // Finished means the process has exited and both streams have closed. Waiting for the
  // streams within the same limits keeps a background process that holds them open from
  // stretching the run past its time-out or past a kill.
  End end = End::Finished;
  for (;;) {
    // One snapshot decides both what is ready and what to wait for next, so nothing
    // that happens in between can go unnoticed.
    bool exited = proc->exited();
    bool out_closed = out_done.fired();
    bool err_closed = err_done.fired();
    bool finished = exited && out_closed && err_closed;
    bool killed = kill->fired();
    bool timed_out = Clock::now() >= deadline;
    std::vector<End> ready;
    if (finished) ready.push_back(End::Finished);
    if (killed) ready.push_back(End::Killed);
    if (timed_out) ready.push_back(End::TimedOut);
    if (!ready.empty()) {
      // Several at once: none of them is favoured.
      std::uniform_int_distribution<size_t> pick(0, ready.size() - 1);
      end = ready[pick(random_engine())];
      break;
    }
    std::vector<pollfd> fds{{kill->fd(), POLLIN, 0}};
    if (!exited && proc->exit_fd() >= 0) fds.push_back({proc->exit_fd(), POLLIN, 0});
    if (!out_closed) fds.push_back({out_done.fd(), POLLIN, 0});
    if (!err_closed) fds.push_back({err_done.fd(), POLLIN, 0});
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 600000));
    if (!exited && proc->exit_fd() < 0) wait_ms = std::min(wait_ms, 20);  // no pidfd: look again soon
    poll(fds.data(), fds.size(), wait_ms);
  }

  std::optional<int> code;
  if (end == End::Finished) {
    code = proc->wait();
  } else {
    proc->kill_tree();
  }

  std::unique_ptr<KillSender> mine;
  {
    std::lock_guard lock(state.mu);
    // Only our own entry: a newer run under the same id keeps its own.
    auto it = state.runs.find(run_id);
    if (it != state.runs.end() && it->second->target() == kill.get()) {
      mine = std::move(it->second);
      state.runs.erase(it);
    }
  }
  mine.reset();

  stop.fire();
  out_reader.join();
  err_reader.join();
  auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

  Json result;
  result["stdout"] = out_text;
  result["stderr"] = err_text;
  result["code"] = code ? Json(*code) : Json(nullptr);
  result["durationMs"] = static_cast<uint64_t>(duration);
  result["timedOut"] = end == End::TimedOut;
  return result;
}

Json kill_run(ShellState& state, const Args& args) {
  std::string run_id = args.str("runId");
  std::unique_ptr<KillSender> taken;
  {
    std::lock_guard lock(state.mu);
    auto it = state.runs.find(run_id);
    if (it != state.runs.end()) {
      taken = std::move(it->second);
      state.runs.erase(it);
    }
  }
  taken.reset();  // sends the kill signal
  return nullptr;
}

}  // namespace

uint64_t clamp_timeout(uint64_t timeout_ms) {
  return std::clamp<uint64_t>(timeout_ms, 1000, 600000);
}

void register_commands(HostServices& host) {
  auto state = std::make_shared<ShellState>();
  EventSink* events = &host.events;
  host.registry.add("shell_run", Lane::Async,
                    [state, events](const Args& args) -> Json { return run(*state, *events, args); });
  host.registry.add("shell_kill", Lane::Async, [state](const Args& args) -> Json { return kill_run(*state, args); });
}

}  // namespace shell_commands
