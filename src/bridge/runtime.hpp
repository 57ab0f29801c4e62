#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs commands off the UI thread. Every job gets a thread at once: an idle worker when
// there is one, a new worker otherwise, so a job that waits ten minutes never holds back
// another. Idle workers are kept for reuse, up to a small number, and end after a while.
class Runtime {
 public:
  explicit Runtime(size_t max_idle = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> job);

  // Jobs that must run one after another in the order they were given (the credential
  // store's calls). Each job must bound its own time.
  void serial(std::function<void()> job);

 private:
  struct Shared;
  static void worker(std::shared_ptr<Shared> shared);
  static void serial_worker(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};
