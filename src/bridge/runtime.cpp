#include "bridge/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "os/threads.hpp"

namespace {

void start_detached(std::function<void()> body) {
  threads::start_detached("fil de travail", std::move(body));
}

// The edge of every job: whatever it throws stops there, and the worker goes on.
void run_guarded(std::function<void()>& job) {
  threads::run_guarded("tâche", job);
}

}  // namespace

// Workers hold the shared state, not the Runtime, so a worker stuck in a job when the
// Runtime goes away never touches freed memory, and nobody waits for it at exit.
struct Runtime::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t idle = 0;
  size_t max_idle;
  bool stopping = false;

  std::condition_variable serial_cv;
  std::deque<std::function<void()>> serial_jobs;
  bool serial_started = false;
};

Runtime::Runtime(size_t max_idle, ThreadStarter start_thread)
    : shared_(std::make_shared<Shared>()), start_thread_(start_thread ? std::move(start_thread) : start_detached) {
  shared_->max_idle = max_idle;
}

Runtime::~Runtime() {
  std::lock_guard lock(shared_->mu);
  shared_->stopping = true;
  shared_->cv.notify_all();
  shared_->serial_cv.notify_all();
}

void Runtime::spawn(std::function<void()> job) {
  std::unique_lock lock(shared_->mu);
  shared_->jobs.push_back(std::move(job));
  if (shared_->idle >= shared_->jobs.size()) {
    shared_->cv.notify_one();
    return;
  }
  // Started under the lock, so that on failure the job just queued is still the last one.
  try {
    start_thread_([shared = shared_] { worker(shared); });
  } catch (...) {
    shared_->jobs.pop_back();
    throw;
  }
}

void Runtime::worker(std::shared_ptr<Shared> shared) {
  using namespace std::chrono_literals;
  std::unique_lock lock(shared->mu);
  for (;;) {
    while (!shared->jobs.empty()) {
      auto job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      run_guarded(job);
      job = nullptr;
      lock.lock();
    }
    if (shared->stopping || shared->idle >= shared->max_idle) return;
    ++shared->idle;
    bool woke = shared->cv.wait_for(lock, 30s, [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->idle;
    if (!woke || shared->stopping) return;
  }
}

void Runtime::serial(std::function<void()> job) {
  std::lock_guard lock(shared_->mu);
  shared_->serial_jobs.push_back(std::move(job));
  if (!shared_->serial_started) {
    try {
      start_thread_([shared = shared_] { serial_worker(shared); });
    } catch (...) {
      shared_->serial_jobs.pop_back();
      throw;
    }
    shared_->serial_started = true;
  }
  shared_->serial_cv.notify_one();
}

void Runtime::serial_worker(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mu);
  for (;;) {
    shared->serial_cv.wait(lock, [&] { return !shared->serial_jobs.empty() || shared->stopping; });
    if (shared->stopping) return;
    auto job = std::move(shared->serial_jobs.front());
    shared->serial_jobs.pop_front();
    lock.unlock();
    run_guarded(job);
    job = nullptr;
    lock.lock();
  }
}
