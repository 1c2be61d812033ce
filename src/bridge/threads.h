#pragma once
// The bridge's own operating-system threads (socket and child readers, error-output loggers,
// child reapers). They are detached and end on their own when their stream ends; the registry
// only counts them, so that an orderly teardown can wait until all of them are gone. A handle:
// copies share one registry, which lives until its last thread has ended.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tandrel {

class BridgeThreads {
 public:
  BridgeThreads();

  // Starts `body` on a detached std::thread.
  void spawn(std::function<void()> body) const;

  // Sleeps for `d`; returns false at once when a stop was requested (the caller then gives up).
  bool pause(std::chrono::milliseconds d) const;

  // Ends every pending pause early (teardown). Threads blocked on a stream end with the stream.
  void request_stop() const;
  // Blocks until no thread is left, or `limit` has passed (false then).
  bool wait_idle(std::chrono::milliseconds limit = std::chrono::hours(24)) const;
  // Number of live threads.
  std::size_t live() const;

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace tandrel
