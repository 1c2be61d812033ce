#pragma once
// The asynchronous runtime shared by the shell and the application: a thread pool for tasks,
// a separate pool for blocking jobs, and timers. Boost.Asio stays behind this header.
#include <chrono>
#include <functional>
#include <memory>

#include "runtime/outside.h"

namespace tandrel {

// How the blocking pool grows and shrinks. The defaults are the production values; tests
// shorten them.
struct BlockingPoolLimits {
  // A job finds an idle thread or gets a new one, up to this many; beyond that it waits for one.
  unsigned max_threads = 256;
  // Jobs of one outside service that run at once; more of them wait until one of theirs ends.
  // The shares of all services together fit into max_threads, so each service always gets one.
  unsigned per_service = 256 / kOutsideServices;
  // A thread that has had nothing to do for this long ends.
  std::chrono::milliseconds idle_end{30000};
};

class Runtime {
 public:
  // `workers` 0 picks the number of cores, at least 4: command bodies block on SQLite, so a
  // small machine still serves calls side by side. Waits on the outside world go to the
  // blocking pool instead.
  explicit Runtime(unsigned workers = 0, BlockingPoolLimits blocking = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task on a worker thread.
  void spawn(std::function<void()> task);
  // A job that waits on the outside world (HTTPS, child processes, the knowledge base, long
  // file work) on the blocking pool, which grows with its jobs: a stalled job never keeps a
  // worker from running, nor a job that waits on another service.
  void spawn_blocking(Outside service, std::function<void()> job);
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
