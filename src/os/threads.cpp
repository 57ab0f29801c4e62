/*
 * Runs a job inline or on a new thread so that any exception it throws is logged to stderr with
 * the job's label instead of ending the process.
 */
#include "os/threads.hpp"

#include <cstdio>
#include <exception>

namespace threads {

void run_guarded(const char* what, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skerrow: erreur non rattrapée (%s) : %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "skerrow: erreur inconnue non rattrapée (%s)\n", what);
  }
}

std::thread start(const char* what, std::function<void()> body) {
  // `what` is captured as a pointer, so it must outlive the thread.
  return std::thread([what, body = std::move(body)] { run_guarded(what, body); });
}

void start_detached(const char* what, std::function<void()> body) {
  start(what, std::move(body)).detach();
}

}  // namespace threads
