#pragma once
// A non-negative count from the arguments as an SQLite LIMIT value (a huge count means "all").
#include <cstdint>
#include <limits>
#include <optional>

namespace tandrel {

inline std::int64_t sql_limit(std::optional<std::uint64_t> v, std::int64_t fallback) {
  if (!v) return fallback;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(*v > max ? max : *v);
}

}  // namespace tandrel
