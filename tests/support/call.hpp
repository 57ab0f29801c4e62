#pragma once
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "bridge/registry.hpp"

// Runs a command through the registry as the page would, waiting at most `limit`.
inline Outcome call_command(const Registry& registry, const std::string& name, const Json& args,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  registry.invoke(name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
  if (future.wait_for(limit) != std::future_status::ready) return Outcome::failure("no answer in time");
  return future.get();
}

// A registry with one command family registered, and no window or event listener.
class CommandHarness {
 public:
  struct NullEvents : EventSink {
    void emit(const std::string&, Json) override {}
  };

  template <typename Register>
  explicit CommandHarness(Register register_commands) {
    register_commands(host_);
  }

  Outcome call(const std::string& name, const Json& args) { return call_command(registry_, name, args); }

 private:
  Runtime runtime_;
  Registry registry_{runtime_};
  NullEvents events_;
  HostServices host_{registry_, events_, runtime_};
};
