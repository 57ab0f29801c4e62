#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs commands off the UI thread. Every job gets a thread at once: an idle worker when
// there is one, a new worker otherwise, so a job that waits ten minutes never holds back
// another. Idle workers are kept for reuse, up to a small number, and end after a while.
// A job that throws is logged and dropped: it never ends the process.
class Runtime {
 public:
  // Starts a detached thread running `body`; throws when the system refuses one.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  explicit Runtime(size_t max_idle = 8, ThreadStarter start_thread = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Throws std::system_error when no thread can be started for the job (it is then dropped).
  void spawn(std::function<void()> job);

  // Jobs that must run one after another in the order they were given (the credential
  // store's calls). Each job must bound its own time. Throws as spawn does.
  void serial(std::function<void()> job);

 private:
  struct Shared;
  static void worker(std::shared_ptr<Shared> shared);
  static void serial_worker(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  ThreadStarter start_thread_;
};
