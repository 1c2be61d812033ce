#pragma once
// The asynchronous runtime shared by the shell and the application: a thread pool for tasks,
// a separate pool for blocking jobs, and timers. Boost.Asio stays behind this header.
#include <chrono>
#include <functional>
#include <memory>

namespace tandrel {

class Runtime {
 public:
  // `workers` 0 picks the number of cores, at least 4: command bodies block on SQLite, child
  // processes and the bridge start, so a small machine still serves calls side by side.
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task on a worker thread.
  void spawn(std::function<void()> task);
  // A job that may block for long (child processes, file I/O) on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  // Runs `task` on a worker after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // The underlying boost::asio::thread_pool, for code that needs sockets or timers of its own
  // (include "runtime/runtime_asio.h").
  void* native_pool();

  // Waits for every queued task to finish (tests and orderly shutdown only).
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel
