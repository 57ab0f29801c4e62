// Figures for the shell runner: start-to-result cost of a trivial command, output
// streaming throughput through events, and the time to end a tree of background children.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "bridge/registry.hpp"
#include "commands/shell.hpp"

namespace {

struct CountingSink : EventSink {
  std::atomic<size_t> events{0}, bytes{0};
  // Every payload must hold a string "chunk": get_ref throws for any other type.
  void emit(const std::string&, Json payload) override {
    ++events;
    bytes += payload["chunk"].get_ref<const std::string&>().size();
  }
};

// Makes the callback-based invoke blocking: the reply fills a promise and this waits on its
// future, so it returns only when the command has answered; a failure is printed and the value
// returned anyway.
Json run(Registry& registry, const std::string& command, uint64_t timeout_ms = 120000) {
  std::promise<Outcome> done;
  // Every call uses /tmp as root and the same runId "bench".
  registry.invoke("shell_run",
                  Json{{"root", "/tmp"}, {"command", command}, {"timeoutMs", timeout_ms}, {"runId", "bench"}},
                  [&](Outcome o) { done.set_value(std::move(o)); });
  Outcome o = done.get_future().get();
  if (!o.ok) std::fprintf(stderr, "failed: %s\n", o.error.c_str());
  return o.value;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  Runtime runtime;
  Registry registry(runtime);
  CountingSink sink;
  HostServices host{registry, sink, runtime};
  shell_commands::register_commands(host);

  // 100 sequential runs of true, so the average includes starting the process, waiting for it and
  // the reply.
  const int n = 100;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    run(registry, "true");
  }
  double per_run = seconds_since(t0) / n;
  std::printf("trivial run: %.2f ms per run (%d runs)\n", per_run * 1e3, n);

  const size_t mb = 50;
  // Reset so the streaming figures leave out events from the trivial runs.
  sink.events = 0;
  sink.bytes = 0;
  t0 = std::chrono::steady_clock::now();
  // head writes mb*1000000 NUL bytes and tr turns each into x; the bytes kept figure is the stdout
  // size in the result.
  Json r = run(registry, "head -c " + std::to_string(mb * 1000000) + " /dev/zero | tr '\\0' x");
  double s = seconds_since(t0);
  std::printf("streaming %zu MB: %.2f s, %.1f MB/s, %zu events, %zu bytes kept\n", mb, s, mb / s, sink.events.load(),
              r["stdout"].get_ref<const std::string&>().size());

  for (int children : {1, 10, 50}) {
    std::string cmd;
    // Each child and the foreground sleep would run 300 s, so the 1000 ms timeout always fires;
    // the figure is how long past that limit the whole tree takes to end.
    for (int i = 0; i < children; ++i) cmd += "sleep 300 & ";
    cmd += "sleep 300";
    t0 = std::chrono::steady_clock::now();
    Json k = run(registry, cmd, 1000);
    double total = seconds_since(t0);
    std::printf("time-out with %2d background children: %.0f ms beyond the 1000 ms limit (timedOut %s)\n", children,
                total * 1e3 - 1000, k["timedOut"].dump().c_str());
  }
}
