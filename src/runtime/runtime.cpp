#include "runtime/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace tandrel {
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

// Threads for jobs that wait on the outside world: an idle thread takes the next job, a job that
// finds none idle starts one (up to the limit), and a thread idle for long ends. The threads are
// detached and share the state with the pool, which waits for all of them when it goes.
class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolLimits limits) : s_(std::make_shared<State>()) {
    s_->limits = limits;
    s_->limits.max_threads = std::max(1u, limits.max_threads);
  }

  // Queued jobs that have not started are dropped; running ones are waited for.
  ~BlockingPool() {
    std::deque<std::function<void()>> dropped;
    std::unique_lock l(s_->m);
    s_->stopping = true;
    dropped.swap(s_->jobs);
    s_->work_cv.notify_all();
    s_->change_cv.wait(l, [&] { return s_->threads == 0; });
  }

  void post(std::function<void()> job) {
    std::unique_lock l(s_->m);
    if (s_->stopping) return;
    s_->jobs.push_back(std::move(job));
    // Every queued job has an idle thread of its own, unless the pool is at its limit.
    if (s_->jobs.size() <= s_->idle || s_->threads >= s_->limits.max_threads) {
      s_->work_cv.notify_one();
      return;
    }
    ++s_->threads;
    try {
      std::thread(run, s_).detach();
    } catch (const std::system_error& e) {
      --s_->threads;
      log::out(std::string("⚠️ Kein Thread für blockierende Aufgabe: ") + e.what());
      if (s_->threads > 0) return;  // one of the others takes it when it is free
      // No thread at all to take it: it runs here rather than never.
      auto last = std::move(s_->jobs.back());
      s_->jobs.pop_back();
      l.unlock();
      last();
    }
  }

  void wait_idle() {
    std::unique_lock l(s_->m);
    s_->change_cv.wait(l, [&] { return s_->jobs.empty() && s_->running == 0; });
  }

 private:
  struct State {
    BlockingPoolLimits limits;
    std::mutex m;
    std::condition_variable work_cv;    // a job came, or the pool stops
    std::condition_variable change_cv;  // a job finished, or a thread ended
    std::deque<std::function<void()>> jobs;
    unsigned threads = 0;  // started and not yet ended
    unsigned idle = 0;     // waiting for a job
    unsigned running = 0;  // inside a job
    bool stopping = false;
  };

  static void run(std::shared_ptr<State> s) {
    std::unique_lock l(s->m);
    for (;;) {
      ++s->idle;
      bool got = s->work_cv.wait_for(l, s->limits.idle_end, [&] { return s->stopping || !s->jobs.empty(); });
      --s->idle;
      if (s->stopping || !got) break;
      std::function<void()> job = std::move(s->jobs.front());
      s->jobs.pop_front();
      ++s->running;
      l.unlock();
      job();
      job = nullptr;  // what the job holds goes before the lock is taken again
      l.lock();
      --s->running;
      if (s->running == 0 && s->jobs.empty()) s->change_cv.notify_all();
    }
    --s->threads;
    s->change_cv.notify_all();
  }

  std::shared_ptr<State> s_;
};

}  // namespace

struct Runtime::Impl {
  Impl(unsigned workers, BlockingPoolLimits limits) : pool(workers), blocking(limits) {}
  boost::asio::thread_pool pool;
  BlockingPool blocking;
};

Runtime::Runtime(unsigned workers, BlockingPoolLimits blocking)
    : impl_(std::make_unique<Impl>(workers ? workers : std::max(4u, std::thread::hardware_concurrency()), blocking)) {}

Runtime::~Runtime() {
  impl_->pool.stop();
  impl_->pool.join();
  // The blocking pool goes with impl_: it drops what has not started and waits for the rest.
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(impl_->pool, guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> job) { impl_->blocking.post(guarded(std::move(job))); }

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->pool, delay);
  timer->async_wait([timer, t = guarded(std::move(task))](const boost::system::error_code& ec) {
    if (!ec) t();
  });
}

void* Runtime::native_pool() { return &impl_->pool; }

void Runtime::join() {
  impl_->pool.wait();
  impl_->blocking.wait_idle();
}

}  // namespace tandrel
