// Start-up: parse the flags, create the host's facilities and commands, open the main
// window with the front end, and run until it closes.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.hpp"
#include "app/options.hpp"
#include "app/startup_trace.hpp"
#include "app/ui_gl.hpp"
#include "app/window.hpp"
#include "bridge/registry.hpp"
#include "bridge/runtime.hpp"
#include "commands/all.hpp"
#include "identity.hpp"
#include "os/process.hpp"

namespace {

// Commands for the end-to-end tests and benchmarks, only with --automation.
void register_automation_helpers(Registry& registry, EventSink& events) {
  registry.add("test.emitEvents", Lane::Async, [&events](const Args& args) -> Json {
    std::string name = args.str("event");
    uint64_t count = args.u64("count");
    for (uint64_t i = 0; i < count; ++i) events.emit(name, Json{{"index", i}});
    return nullptr;
  });
  registry.add("test.sleep", Lane::Async, [](const Args& args) -> Json {
    std::this_thread::sleep_for(std::chrono::milliseconds(args.u64("ms")));
    return nullptr;
  });
}

}  // namespace

int main(int argc, char** argv) {
  startup_trace::mark("main");
  std::vector<std::string> args(argv, argv + argc);
  Options options;
  if (auto error = parse_options(args, options, SKERROW_DEV_FLAGS)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 2;
  }
  g_set_prgname(identity::kAppId);
  g_set_application_name(identity::kProductName);
  ui_gl::keep_out();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Skerrow\n");
    return 1;
  }

  startup_trace::mark("gtk ready");
  Runtime runtime;
  Registry registry(runtime);
  MainWindow window(options, registry);
  HostServices host{registry, window.bridge(), runtime, &window};
  if (options.dev) host.page_origins.push_back(assets::kDevOrigin);
  host.data_dir = options.data_dir;
  host.check_local_server = true;
  if (options.automation) {
    // End-to-end runs install the local server from a loopback HTTPS peer.
    if (const char* url = std::getenv("SKERROW_TEST_OLLAMA_RELEASE")) host.local_release_url = url;
    if (const char* ca = std::getenv("SKERROW_TEST_OLLAMA_CA")) host.local_release_ca = ca;
  }
  host.command_line = args;
  // From any thread: the same way out as the window's close button, the page saving first.
  host.quit = [&window] { window.request_close(); };
  register_all_commands(host);
  window.register_facilities(registry);
  if (options.automation) register_automation_helpers(registry, window.bridge());

  window.show();
  gtk_main();
  // Commands may still be running on worker threads and emitting into the window's
  // bridge: end every child process now and leave without running destructors under them.
  os::kill_live_groups();
  std::fflush(nullptr);
  std::_Exit(0);
}
