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
