#pragma once
#include <functional>
#include <thread>

// Every thread the host starts catches at its edge: an exception that leaves a thread's
// body would otherwise end the whole app. What is caught is logged on stderr.
namespace threads {

// Runs `body`; an exception it throws is logged with `what` (the job, a string literal) and
// dropped.
void run_guarded(const char* what, const std::function<void()>& body) noexcept;

// A thread running `body` guarded as above.
std::thread start(const char* what, std::function<void()> body);

// The same, detached.
void start_detached(const char* what, std::function<void()> body);

}  // namespace threads
