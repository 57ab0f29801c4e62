#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/json.hpp"
#include "bridge/runtime.hpp"

// How a command ends: a JSON result (null when there is nothing) or a plain error text.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;

  static Outcome success(Json value) { return {true, std::move(value), {}}; }
  static Outcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// Called exactly once per call, from any thread.
using Reply = std::function<void(Outcome)>;

// Host events: a name and a JSON object payload, delivered to the page in the order each
// thread emitted them. Thread-safe.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, Json payload) = 0;
};

// Where a command's body runs.
enum class Lane {
  Async,   // an independent task on the runtime
  Serial,  // the runtime's ordered lane, one call after another
  Caller,  // the thread that received the call (window facilities on the UI thread)
};

// A plain command: returns its result or throws CommandError.
using Handler = std::function<Json(const Args&)>;
// A command that answers through Reply itself, possibly before it has finished (a
// streamed HTTP response answers with its head and goes on sending the body as events).
using ReplyingHandler = std::function<void(const Args&, Reply)>;

// The command table: name → handler. Knows nothing of the page or its JavaScript values.
class Registry {
 public:
  explicit Registry(Runtime& runtime) : runtime_(runtime) {}

  void add(const std::string& name, Lane lane, Handler handler);
  void add_replying(const std::string& name, Lane lane, ReplyingHandler handler);
  bool has(const std::string& name) const { return commands_.count(name) != 0; }
  std::vector<std::string> names() const;

  // Runs the named command with its arguments object (or null when it takes none).
  void invoke(const std::string& name, const Json& args, Reply reply) const;

 private:
  struct Command {
    Lane lane;
    ReplyingHandler handler;
  };
  Runtime& runtime_;
  std::map<std::string, Command> commands_;
};

// Where the main window stands on the desktop, in physical pixels.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
};

// What commands may do to the main window, from any thread. Each call returns once the
// window shell has done it.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Showing the window again also gives it the keyboard focus.
  virtual void set_visible(bool visible) = 0;
  // Null when the window shell cannot tell.
  virtual std::optional<WindowFrame> frame() { return std::nullopt; }
  // Has the page save what it still holds, as before closing; returns once it did or after
  // the window's bound. Never from the UI thread.
  virtual void save_page() {}
};

// Everything a command family needs from the host to register its commands.
struct HostServices {
  Registry& registry;
  EventSink& events;
  Runtime& runtime;
  WindowControl* window = nullptr;                           // null when there is no window (unit tests)
  std::vector<std::string> page_origins{"app://localhost"};  // where the page is served from
  std::string data_dir{};                                    // the app's own data folder
  bool check_local_server = false;                           // bring the local model server up at start
  // Test runs only (--automation): the local server's release archive from a loopback peer,
  // and the certificate that peer uses.
  std::string local_release_url{};
  std::string local_release_ca{};
  std::vector<std::string> command_line{};  // the host's own arguments, program first
  std::function<void()> quit{};             // closes the window as its close button does; empty without one
};
