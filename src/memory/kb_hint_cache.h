#pragma once
// The process-wide cache of finished session-hint blocks (KB_HINT_CACHE): an entry is served for
// 60 seconds after its insertion; at most 100 entries.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tandrel {

class KbHintCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using ClockFn = std::function<TimePoint()>;
  static constexpr std::chrono::seconds ttl_secs{60};
  static constexpr std::size_t kMaxEntries = 100;

  explicit KbHintCache(ClockFn clock = {});

  // The block stored under `key` when it is younger than the time to live.
  std::optional<std::string> lookup(const std::string& key);
  // At 100 or more entries the oldest goes first (also when `key` is present), then the key is
  // stored or replaced with the current time.
  void insert(const std::string& key, std::string block);
  // Removes every entry, stale ones included; answers how many there were.
  std::size_t clear();
  std::size_t size();

  // The clock that stamps and ages entries (tests move it forward instead of waiting).
  void set_clock(ClockFn clock);

 private:
  TimePoint now() const;

  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, TimePoint>> hints_by_key_;
  ClockFn clock_;
};

// The one cache of the process, created empty on first use.
KbHintCache& kb_hint_cache();
void hint_cache_insert(const std::string& key, const std::string& block);

}  // namespace tandrel
