/*
 * Keeps the command table and dispatches each call to its lane. Every call gets exactly one reply,
 * whatever its handler does.
 */
#include "bridge/registry.hpp"

#include <atomic>

void Registry::add(const std::string& name, Lane lane, Handler handler) {
  // A plain handler becomes a replying one: its return value is the success result, and whatever
  // it throws is caught in invoke.
  add_replying(name, lane, [handler = std::move(handler)](const Args& args, Reply reply) {
    reply(Outcome::success(handler(args)));
  });
}

void Registry::add_replying(const std::string& name, Lane lane, ReplyingHandler handler) {
  // Adding a name that already exists replaces the earlier command.
  commands_[name] = Command{lane, std::move(handler)};
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  // The names come out sorted, because the table is a std::map.
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

void Registry::invoke(const std::string& name, const Json& args, Reply reply) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(Outcome::failure("commande inconnue : " + name));
    return;
  }
  // Whatever the handler does, the page gets exactly one answer.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The first outcome wins. A handler that throws after replying, or replies twice, has its later
  // outcomes dropped.
  Reply once = [answered, reply = std::move(reply)](Outcome outcome) {
    if (!answered->exchange(true)) reply(std::move(outcome));
  };
  // Name and arguments are copied into the job, because it may run on another thread after the
  // caller's values are gone.
  auto run = [name, args, once, handler = it->second.handler] {
    try {
      Args parsed(name, args);
      handler(parsed, once);
    } catch (const std::exception& e) {
      once(Outcome::failure(e.what()));
    } catch (...) {
      once(Outcome::failure("erreur interne de la commande " + name));
    }
  };
  try {
    switch (it->second.lane) {
      case Lane::Async:
        runtime_.spawn(std::move(run));
        break;
      case Lane::Serial:
        runtime_.serial(std::move(run));
        break;
      case Lane::Caller:
        // Caller runs the job inline, on the receiving thread, before invoke returns.
        run();
        break;
    }
  } catch (const std::exception& e) {
    // No thread could be started for the command.
    once(Outcome::failure("Impossible de lancer la commande " + name + " : " + e.what()));
  }
}
