#pragma once
// Holds jobs until the test opens it, and counts those that arrived. The waits give up after a
// generous bound, so a broken runtime fails the test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tandrel::test {

class Gate {
 public:
  static constexpr std::chrono::seconds kGiveUp{60};

  // Called by a job: counts it and waits until the gate is open.
  void pass() {
    std::unique_lock l(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(l, kGiveUp, [&] { return open_; });
  }
  // True once `n` jobs have arrived.
  bool wait_for_arrivals(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, kGiveUp, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard l(m_);
    open_ = false;
    arrived_ = 0;
  }
  int arrived() {
    std::lock_guard l(m_);
    return arrived_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace tandrel::test
