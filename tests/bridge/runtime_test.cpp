#include "bridge/runtime.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

#include "../support/call.hpp"
#include "bridge/registry.hpp"

namespace {

using namespace std::chrono_literals;

// A job that throws stops at the worker's edge: the process goes on and the same lanes
// keep running the jobs that follow.
TEST(Runtime, JobThatThrowsNeverEndsTheProcess) {
  Runtime rt(1);
  const std::function<void()> throwers[] = {
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("boom"); },
      [] { throw 42; },
  };
  for (const auto& thrower : throwers) {
    rt.spawn(thrower);
    rt.serial(thrower);
    std::promise<void> async_ran, serial_ran;
    rt.spawn([&] { async_ran.set_value(); });
    rt.serial([&] { serial_ran.set_value(); });
    EXPECT_EQ(async_ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(serial_ran.get_future().wait_for(10s), std::future_status::ready);
  }
}

// The system refusing a thread fails the command with an error instead of ending the host;
// the body never runs.
TEST(Runtime, ThreadStartFailureFailsTheCommand) {
  Runtime rt(8, [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category(), "thread"); });
  Registry r(rt);
  bool ran = false;
  r.add("async_cmd", Lane::Async, [&](const Args&) -> Json {
    ran = true;
    return nullptr;
  });
  r.add("serial_cmd", Lane::Serial, [&](const Args&) -> Json {
    ran = true;
    return nullptr;
  });
  for (const char* name : {"async_cmd", "serial_cmd"}) {
    Outcome o = call_command(r, name, nullptr, std::chrono::seconds(10));
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.error.rfind(std::string("Impossible de lancer la commande ") + name + " : ", 0), 0u) << o.error;
  }
  EXPECT_FALSE(ran);
}

// A command whose body runs out of memory answers with an error like any other failure.
TEST(Runtime, CommandThatThrowsBadAllocAnswersWithAnError) {
  Runtime rt;
  Registry r(rt);
  r.add("greedy", Lane::Async, [](const Args&) -> Json { throw std::bad_alloc(); });
  Outcome o = call_command(r, "greedy", nullptr, std::chrono::seconds(10));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, std::bad_alloc().what());
}

}  // namespace
