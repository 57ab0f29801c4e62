#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "bridge/runtime.hpp"
#include "call.hpp"

namespace test_support {

// Keeps every event the host emits and lets a test wait for the one it expects.
class RecordingEvents : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(const std::string& event, Json payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({event, std::move(payload)});
    cv_.notify_all();
  }

  std::vector<Event> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // True once `ready` holds over the events seen so far; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ready(events_); });
  }

  // Waits for the `count`-th event named `name` whose payload field `key` equals `value`.
  bool wait_for(const std::string& name, const std::string& key, const Json& value, size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const std::vector<Event>& events) {
          size_t seen = 0;
          for (const auto& e : events) {
            if (e.name == name && e.payload.value(key, Json()) == value) ++seen;
          }
          return seen >= count;
        },
        limit);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// A registry, a runtime and a recording sink, as the window shell wires them.
struct TestHost {
  RecordingEvents events;
  Runtime runtime;
  Registry registry{runtime};
  HostServices host{registry, events, runtime};

  // Starts a command; the future is ready once it has answered.
  std::future<Outcome> start(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    registry.invoke(name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
    return future;
  }

  // Runs a command and waits for its answer, at most `limit`.
  Outcome call(const std::string& name, const Json& args, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return await(start(name, args), limit);
  }

  static Outcome await(std::future<Outcome> future, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (future.wait_for(limit) != std::future_status::ready) return Outcome::failure("no answer in time");
    return future.get();
  }
};

}  // namespace test_support
