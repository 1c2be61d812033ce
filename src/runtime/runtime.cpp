#include "runtime/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

#include "util/log.h"

namespace tandrel {

struct Runtime::Impl {
  explicit Impl(unsigned workers) : pool(workers), blocking(std::max(4u, workers)) {}
  boost::asio::thread_pool pool;
  boost::asio::thread_pool blocking;
};

namespace {
// No exception escapes a task: it is reported and the runtime keeps running.
std::function<void()> guarded(std::function<void()> f) {
  return [f = std::move(f)] {
    try {
      f();
    } catch (const std::exception& e) {
      log::out(std::string("⚠️ Unbehandelter Fehler in Hintergrundaufgabe: ") + e.what());
    } catch (...) {
      log::out("⚠️ Unbehandelter Fehler in Hintergrundaufgabe");
    }
  };
}
}  // namespace

Runtime::Runtime(unsigned workers)
    : impl_(std::make_unique<Impl>(workers ? workers : std::max(4u, std::thread::hardware_concurrency()))) {}

Runtime::~Runtime() {
  impl_->pool.stop();
  impl_->blocking.stop();
  impl_->pool.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(impl_->pool, guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> job) {
  boost::asio::post(impl_->blocking, guarded(std::move(job)));
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->pool, delay);
  timer->async_wait([timer, t = guarded(std::move(task))](const boost::system::error_code& ec) {
    if (!ec) t();
  });
}

void* Runtime::native_pool() { return &impl_->pool; }

void Runtime::join() {
  impl_->pool.wait();
  impl_->blocking.wait();
}

}  // namespace tandrel
