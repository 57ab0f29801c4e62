#pragma once
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "bridge/registry.hpp"

// Runs registered commands the way the page does: by name, with a JSON arguments object.
class CommandHarness {
 public:
  struct NullEvents : EventSink {
    void emit(const std::string&, Json) override {}
  };

  template <typename Register>
  explicit CommandHarness(Register register_commands) {
    register_commands(host_);
  }

  // The command's outcome; a failure "timeout" when it does not answer within a minute.
  Outcome call(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    registry_.invoke(name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Outcome::failure("timeout");
    return future.get();
  }

 private:
  Runtime runtime_;
  Registry registry_{runtime_};
  NullEvents events_;
  HostServices host_{registry_, events_, runtime_};
};
