#include "runtime/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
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
// finds none idle starts one (up to the limit), and a thread idle for long ends. A job is let in
// only while its service has fewer than its share running or queued; the others of that service
// wait in its own line. The threads are detached and share the state with the pool, which waits
// for all of them when it goes.
class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolLimits limits) : s_(std::make_shared<State>()) {
    s_->limits = limits;
    s_->limits.max_threads = std::max(1u, limits.max_threads);
    s_->limits.per_service = std::max(1u, limits.per_service);
  }

  // Jobs that have not started are dropped; running ones are waited for.
  ~BlockingPool() {
    std::deque<Job> dropped;
    std::array<std::deque<std::function<void()>>, kOutsideServices> dropped_waiting;
    std::unique_lock l(s_->m);
    s_->stopping = true;
    dropped.swap(s_->jobs);
    dropped_waiting.swap(s_->waiting);
    s_->work_cv.notify_all();
    s_->change_cv.wait(l, [&] { return s_->threads == 0; });
  }

  void post(Outside service, std::function<void()> fn) {
    std::unique_lock l(s_->m);
    if (s_->stopping) return;
    auto i = static_cast<std::size_t>(service);
    if (s_->let_in[i] >= s_->limits.per_service) {
      s_->waiting[i].push_back(std::move(fn));
      return;
    }
    ++s_->let_in[i];
    s_->jobs.push_back({service, std::move(fn)});
    start_thread(s_, l);
  }

  void wait_idle() {
    std::unique_lock l(s_->m);
    s_->change_cv.wait(l, [&] { return s_->jobs.empty() && s_->running == 0; });
  }

 private:
  struct Job {
    Outside service;
    std::function<void()> fn;
  };

  struct State {
    BlockingPoolLimits limits;
    std::mutex m;
    std::condition_variable work_cv;    // a job came, or the pool stops
    std::condition_variable change_cv;  // a job finished, or a thread ended
    std::deque<Job> jobs;               // let in, waiting for a thread
    // Per service: the jobs beyond its share, and how many are let in (queued or running).
    std::array<std::deque<std::function<void()>>, kOutsideServices> waiting;
    std::array<unsigned, kOutsideServices> let_in{};
    unsigned threads = 0;  // started and not yet ended
    unsigned idle = 0;     // waiting for a job
    unsigned running = 0;  // inside a job
    bool stopping = false;

    // A job of `service` has ended: the next one waiting for that service is let in.
    void finished(Outside service) {
      auto i = static_cast<std::size_t>(service);
      --let_in[i];
      if (waiting[i].empty() || stopping) return;
      ++let_in[i];
      jobs.push_back({service, std::move(waiting[i].front())});
      waiting[i].pop_front();
    }
  };

  // With the lock held, after a job was let in: every queued job has an idle thread of its own,
  // unless the pool is at its limit. When no thread at all can be started, the job runs here
  // rather than never.
  static void start_thread(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& l) {
    while (!s->jobs.empty()) {
      if (s->jobs.size() <= s->idle || s->threads >= s->limits.max_threads) {
        s->work_cv.notify_one();
        return;
      }
      ++s->threads;
      try {
        std::thread(run, s).detach();
        return;
      } catch (const std::system_error& e) {
        --s->threads;
        log::out(std::string("⚠️ Kein Thread für blockierende Aufgabe: ") + e.what());
        if (s->threads > 0) return;  // one of the others takes it when it is free
      }
      Job last = std::move(s->jobs.back());
      s->jobs.pop_back();
      run_job(s, l, last);
    }
  }

  // Runs one job with the lock released.
  static void run_job(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& l, Job& job) {
    ++s->running;
    l.unlock();
    job.fn();
    job.fn = nullptr;  // what the job holds goes before the lock is taken again
    l.lock();
    --s->running;
    s->finished(job.service);
    if (s->running == 0 && s->jobs.empty()) s->change_cv.notify_all();
  }

  static void run(std::shared_ptr<State> s) {
    std::unique_lock l(s->m);
    for (;;) {
      ++s->idle;
      bool got = s->work_cv.wait_for(l, s->limits.idle_end, [&] { return s->stopping || !s->jobs.empty(); });
      --s->idle;
      if (s->stopping || !got) break;
      Job job = std::move(s->jobs.front());
      s->jobs.pop_front();
      run_job(s, l, job);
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

void Runtime::spawn_blocking(Outside service, std::function<void()> job) {
  impl_->blocking.post(service, guarded(std::move(job)));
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
  impl_->blocking.wait_idle();
}

}  // namespace tandrel
