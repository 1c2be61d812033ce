#pragma once
// A managed state: one object behind its own mutex, shared by reference counting.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tandrel {

template <class T>
class Shared {
 public:
  template <class... A>
  explicit Shared(A&&... args) : value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    Guard(std::unique_lock<std::mutex> held, T& v) : lock_(std::move(held)), value_(&v) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  // Hold the guard for one short step; never wait on I/O or another lock while holding it.
  Guard lock() { return Guard(mutex_, value_); }
  // The guard, if nobody holds it now; never waits.
  std::optional<Guard> try_lock() {
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held) return std::nullopt;
    return Guard(std::move(held), value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

template <class T>
using SharedPtr = std::shared_ptr<Shared<T>>;

template <class T, class... A>
SharedPtr<T> make_shared_state(A&&... args) {
  return std::make_shared<Shared<T>>(std::forward<A>(args)...);
}

}  // namespace tandrel
