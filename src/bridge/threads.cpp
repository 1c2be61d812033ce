/*
 * Counts detached threads in one mutex-guarded registry: spawn raises the count, the end of a body
 * lowers it, and wait_idle waits for zero. The stop flag is never lowered again, so a pause begun
 * after request_stop returns false without sleeping.
 */
#include "bridge/threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace tandrel {

struct BridgeThreads::Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t live = 0;
  bool stop = false;

  void ended() {
    std::lock_guard lock(mutex);
    --live;
    // Pauses and wait_idle share this condition variable; waking just one waiter could pick a
    // pause and leave wait_idle asleep.
    changed.notify_all();
  }
};

BridgeThreads::BridgeThreads() : registry_(std::make_shared<Registry>()) {}

void BridgeThreads::spawn(std::function<void()> body) const {
  {
    std::lock_guard lock(registry_->mutex);
    // Counted before the thread exists, or a wait_idle right after spawn could still see 0.
    ++registry_->live;
  }
  try {
    // The thread holds the registry: a teardown that saw it end may drop every handle at once.
    std::thread([registry = registry_, body = std::move(body)] {
      // An exception leaving a thread's function would terminate the process.
      try {
        body();
      } catch (const std::exception& e) {
        log::out(std::string("⚠️ Bridge-Thread beendet: ") + e.what());
      } catch (...) {
        log::ignored("a bridge thread ended with a failure of no known kind");
      }
      registry->ended();
    }).detach();
  } catch (...) {
    // No thread started, so its count is taken back here.
    registry_->ended();
    throw;
  }
}

bool BridgeThreads::pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(registry_->mutex);
  // wait_for gives the flag's value: false after the full `d`, hence the negation.
  return !registry_->changed.wait_for(lock, d, [&] { return registry_->stop; });
}

void BridgeThreads::request_stop() const {
  std::lock_guard lock(registry_->mutex);
  registry_->stop = true;
  registry_->changed.notify_all();
}

bool BridgeThreads::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(registry_->mutex);
  return registry_->changed.wait_for(lock, limit, [&] { return registry_->live == 0; });
}

std::size_t BridgeThreads::live() const {
  std::lock_guard lock(registry_->mutex);
  // Just a snapshot: a thread may end once the lock is released.
  return registry_->live;
}

}  // namespace tandrel
