// The error tracker: count recurring errors by the caller's hash and link them to a knowledge entry.
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <tuple>

#include "command/define.h"
#include "command/record_json.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "util/time.h"

namespace tandrel {
namespace {

// The occurrence count is answered as a 32-bit number; a larger stored value is an error of the row.
std::int32_t occurrence_count(const Statement& st, int col) {
  std::int64_t v = st.integer(col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw DbError(fmt::format("Integral value out of range at index {}: {}", col, v));
  return static_cast<std::int32_t>(v);
}

// [occurrence count, linked knowledge entry or null].
std::tuple<std::int32_t, std::optional<std::int64_t>> track_error(Shared<Database>& shared, std::string hash,
                                                                  std::string message, std::string tool) {
  auto db = shared.lock();
  auto now = timefmt::now_local();
  {
    auto st = db->prepare(
        "UPDATE error_tracker SET occurrence_count = occurrence_count + 1, last_seen = ?1, error_message = ?2 "
        "WHERE error_hash = ?3");
    st.bind(1, now).bind(2, message).bind(3, hash).run();
  }
  if (db->changes() > 0) {
    auto st = db->prepare("SELECT occurrence_count, kb_pattern_id FROM error_tracker WHERE error_hash = ?1");
    st.bind(1, hash);
    if (!st.step()) throw DbError("Query returned no rows");
    return {occurrence_count(st, 0), st.opt_integer(1)};
  }
  auto st = db->prepare(
      "INSERT INTO error_tracker (error_hash, error_message, tool, occurrence_count, first_seen, last_seen) "
      "VALUES (?1, ?2, ?3, 1, ?4, ?4)");
  st.bind(1, hash).bind(2, message).bind(3, tool).bind(4, now).run();
  return {1, std::nullopt};
}

void set_error_kb_pattern(Shared<Database>& shared, std::string hash, std::int64_t pattern_id) {
  auto db = shared.lock();
  auto st = db->prepare("UPDATE error_tracker SET kb_pattern_id = ?1 WHERE error_hash = ?2");
  st.bind(1, pattern_id).bind(2, hash).run();
}

// [hash, message, tool, count, knowledge entry or null] per error, most frequent first.
using ErrorStat = std::tuple<std::string, std::string, std::string, std::int32_t, std::optional<std::int64_t>>;
std::vector<ErrorStat> get_error_stats(Shared<Database>& shared, std::optional<std::uint64_t> limit_arg) {
  const auto limit = sql_limit(limit_arg, 20);
  std::vector<ErrorStat> out;
  auto db = shared.lock();
  auto st = db->prepare(
      "SELECT error_hash, error_message, tool, occurrence_count, kb_pattern_id FROM error_tracker "
      "ORDER BY occurrence_count DESC LIMIT ?1");
  st.bind(1, limit);
  while (st.step()) out.emplace_back(st.text(0), st.text(1), st.text(2), occurrence_count(st, 3), st.opt_integer(4));
  return out;
}

}  // namespace

void register_error_commands(CommandTable& t) {
  define(t, "track_error", track_error, {"errorHash", "errorMessage", "tool"});
  define(t, "set_error_kb_pattern", set_error_kb_pattern, {"errorHash", "kbPatternId"});
  define(t, "get_error_stats", get_error_stats, {"limit"});
}

}  // namespace tandrel
