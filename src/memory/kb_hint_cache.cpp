#include "memory/kb_hint_cache.h"

#include <algorithm>

namespace tandrel {

KbHintCache::KbHintCache(ClockFn clock) : clock_(std::move(clock)) {}

KbHintCache::TimePoint KbHintCache::now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

std::optional<std::string> KbHintCache::lookup(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = hints_by_key_.find(key);
  if (it == hints_by_key_.end()) return std::nullopt;
  // An entry stamped "in the future" counts as just inserted.
  auto age = std::max(now() - it->second.second, TimePoint::duration::zero());
  if (age >= ttl_secs) return std::nullopt;  // stale: left in place, but never served
  return it->second.first;
}

void KbHintCache::insert(const std::string& key, std::string block) {
  std::lock_guard lock(mutex_);
  if (hints_by_key_.size() >= kMaxEntries) {
    auto oldest = std::min_element(hints_by_key_.begin(), hints_by_key_.end(),
                                   [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    hints_by_key_.erase(oldest);
  }
  hints_by_key_[key] = {std::move(block), now()};
}

std::size_t KbHintCache::clear() {
  std::lock_guard lock(mutex_);
  std::size_t n = hints_by_key_.size();
  hints_by_key_.clear();
  return n;
}

std::size_t KbHintCache::size() {
  std::lock_guard lock(mutex_);
  return hints_by_key_.size();
}

void KbHintCache::set_clock(ClockFn clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

KbHintCache& kb_hint_cache() {
  static KbHintCache cache;
  return cache;
}

void hint_cache_insert(const std::string& key, const std::string& block) { kb_hint_cache().insert(key, block); }

}  // namespace tandrel
