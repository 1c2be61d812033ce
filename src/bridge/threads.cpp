#include "bridge/threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace tandrel::bridge_threads {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t live = 0;
  bool stop = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: detached threads may outlive main
  return *r;
}

}  // namespace

void spawn(std::function<void()> body) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    ++r.live;
  }
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::out(std::string("⚠️ Bridge-Thread beendet: ") + e.what());
      } catch (...) {
        log::ignored("a bridge thread ended with a failure of no known kind");
      }
      Registry& reg = registry();
      std::lock_guard lock(reg.mutex);
      --reg.live;
      reg.changed.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(r.mutex);
    --r.live;
    r.changed.notify_all();
    throw;
  }
}

bool pause(std::chrono::milliseconds d) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return !r.changed.wait_for(lock, d, [&] { return r.stop; });
}

void request_stop() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.stop = true;
  r.changed.notify_all();
}

void clear_stop() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.stop = false;
}

bool wait_idle(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.changed.wait_for(lock, limit, [&] { return r.live == 0; });
}

std::size_t live() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.live;
}

}  // namespace tandrel::bridge_threads
