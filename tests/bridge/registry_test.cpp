/*
 * Tests Registry, which maps command names to handlers run on a Runtime lane and answers each
 * invoke through a callback carrying an Outcome. call wraps that callback in a promise and waits
 * up to ten seconds. A missing answer becomes a failure named timeout, so a hung handler fails the
 * test instead of hanging it. The cases cover unknown names, argument errors, how values and
 * exceptions cross, single replies, independence of Async commands and call order on the Serial
 * lane.
 */
#include "bridge/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

Outcome call(const Registry& r, const std::string& name, const Json& args) {
  // A shared_ptr because the callback may run on another thread after this function has returned
  // on a timeout.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  r.invoke(name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
  if (future.wait_for(10s) != std::future_status::ready) return Outcome::failure("timeout");
  return future.get();
}

TEST(Registry, UnknownCommandFailsWithBridgeError) {
  Runtime rt;
  Registry r(rt);
  Outcome o = call(r, "fs_read_file", Json::object());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "commande inconnue : fs_read_file");
}

TEST(Registry, ArgumentErrorStopsBeforeTheBody) {
  Runtime rt;
  Registry r(rt);
  std::atomic<bool> ran{false};
  // The handler reads timeoutMs before setting ran, so a missing argument throws out of it before
  // ran is reached.
  r.add("shell_run", Lane::Async, [&](const Args& a) -> Json {
    a.str("root");
    a.u64("timeoutMs");
    ran = true;
    return nullptr;
  });
  Outcome o = call(r, "shell_run", Json{{"root", "/"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "argument manquant « timeoutMs » pour la commande shell_run");
  EXPECT_FALSE(ran);
}

TEST(Registry, ResultsAndErrorsCrossAsValuesAndPlainText) {
  Runtime rt;
  Registry r(rt);
  // Keys are inserted b then a. The dump below checks that this order survives, which a
  // key-sorting object would reverse.
  r.add("ok", Lane::Async, [](const Args&) -> Json { return Json{{"b", 1}, {"a", 2}}; });
  r.add("none", Lane::Serial, [](const Args&) -> Json { return nullptr; });
  r.add("fails", Lane::Caller, [](const Args&) -> Json { throw CommandError("Introuvable : x"); });
  // An exception that is not a CommandError still becomes a failure, with its what() text as the
  // error.
  r.add("crashes", Lane::Async, [](const Args&) -> Json { throw std::out_of_range("oops"); });
  Outcome ok = call(r, "ok", nullptr);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.value.dump(), R"({"b":1,"a":2})");  // field order kept
  EXPECT_TRUE(call(r, "none", nullptr).value.is_null());
  EXPECT_EQ(call(r, "fails", nullptr).error, "Introuvable : x");
  EXPECT_EQ(call(r, "crashes", nullptr).error, "oops");
}

TEST(Registry, ReplyingHandlerAnswersOnceEvenIfItFailsAfterwards) {
  Runtime rt;
  Registry r(rt);
  // The handler answers through reply itself. The CommandError thrown after the first reply must
  // not produce a second answer, which would set the promise twice.
  r.add_replying("early", Lane::Async, [](const Args&, Reply reply) {
    reply(Outcome::success("head"));
    throw CommandError("later failure");
  });
  Outcome o = call(r, "early", nullptr);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.value, "head");
}

// However many long commands run, a short one answers at once.
TEST(Registry, LongCommandsNeverHoldBackShortOnes) {
  // With 32 long commands blocked on gate, each short command must still answer within call's ten
  // seconds.
  Runtime rt(2);
  Registry r(rt);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  r.add("long", Lane::Async, [gate](const Args&) -> Json {
    gate.wait();
    return nullptr;
  });
  r.add("short", Lane::Async, [](const Args&) -> Json { return 1; });
  std::atomic<int> finished{0};
  for (int i = 0; i < 32; ++i) r.invoke("long", nullptr, [&](Outcome) { ++finished; });
  for (int i = 0; i < 5; ++i) {
    Outcome o = call(r, "short", nullptr);
    EXPECT_TRUE(o.ok);
  }
  // No long command has finished while the gate is closed, so the short answers did not come from
  // lanes that were freed.
  EXPECT_EQ(finished.load(), 0);
  // Opening the gate lets all 32 finish. The loop below polls every 10 ms and has no limit of its
  // own.
  release.set_value();
  while (finished.load() < 32) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), 32);
}

TEST(Registry, SerialLaneKeepsCallOrder) {
  Runtime rt;
  Registry r(rt);
  std::vector<int> order;
  std::mutex mu;
  // Multiples of 3 sleep 2 ms, so calls run side by side would likely finish out of order.
  r.add("step", Lane::Serial, [&](const Args& a) -> Json {
    int n = static_cast<int>(a.u64("n"));
    if (n % 3 == 0) std::this_thread::sleep_for(2ms);
    // The mutex guards only the vector; the order comes from the lane.
    std::lock_guard lock(mu);
    order.push_back(n);
    return nullptr;
  });
  std::vector<std::future<Outcome>> pending;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<Outcome>>();
    pending.push_back(p->get_future());
    r.invoke("step", Json{{"n", i}}, [p](Outcome o) { p->set_value(std::move(o)); });
  }
  // Waiting on every future first, so order holds all 20 entries before it is compared.
  for (auto& f : pending) f.wait();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

}  // namespace
