/*
 * Turns rows of the two tables into checked records and translates categories to and from their
 * names. Each loader builds its SELECT from the record's described fields, and its row mapper then
 * reads the cells by fixed position, so the field order in describe() and the indexes here must
 * change together. Small cell readers sit between the two and throw DbError for invalid UTF-8 or
 * an integer out of range.
 */
#include "memory/memory_records.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include <fmt/format.h>

#include "store/database.h"
#include "util/json_dump.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tandrel {
namespace {

struct CategoryName {
  MemoryCategory value;
  const char* name;
};
// Both lookup directions and category_names() use this one table, so its order is the order
// callers see. A new enumerator needs an entry and a larger array size here; without them
// category_name() would answer "Pattern" for it.
constexpr std::array<CategoryName, 6> kCategories{{{MemoryCategory::Critical, "Critical"},
                                                   {MemoryCategory::Pattern, "Pattern"},
                                                   {MemoryCategory::Preference, "Preference"},
                                                   {MemoryCategory::GuardRail, "GuardRail"},
                                                   {MemoryCategory::Hook, "Hook"},
                                                   {MemoryCategory::Skill, "Skill"}}};

std::string column_name(const Statement& st, int col) {
  // sqlite3_column_name can return null, from which a std::string must not be built.
  const char* n = sqlite3_column_name(st.raw(), col);
  return n ? n : "";
}

[[noreturn]] void out_of_range(const Statement& st, int col, std::int64_t v) {
  throw DbError(fmt::format("Integer {} out of range at index: {}, name: {}", v, col, column_name(st, col)));
}

// Text that must also be valid UTF-8.
std::string utf8_text(const Statement& st, int col) {
  std::string s = st.text(col);
  if (!text::is_valid_utf8(s))
    throw DbError(fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, column_name(st, col)));
  return s;
}

// A nullable text column: NULL is absent.
std::optional<std::string> opt_utf8_text(const Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return utf8_text(st, col);
}

// Both bounds are inclusive. With 0 and kU32Max, 4294967295 passes and -1 throws, so the casts to
// uint32 in the row mappers lose nothing.
std::int64_t ranged(const Statement& st, int col, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = st.integer(col);
  if (v < lo || v > hi) out_of_range(st, col, v);
  return v;
}

// Nullable integer columns read NULL as the column's default, so one odd row does not hide
// every other row from the readers.
std::int64_t ranged_or(const Statement& st, int col, std::int64_t lo, std::int64_t hi, std::int64_t dflt) {
  if (st.is_null(col)) return dflt;
  return ranged(st, col, lo, hi);
}

// The stored text as JSON, or a discarded value when it is none; a text nested deeper than the
// command layer takes its arguments is read as a string.
nlohmann::json parse_stored_value(std::string_view stored) {
  try {
    // A repeated member keeps its last value at the top level and below: {"a":1,"a":2} reads as
    // {"a":2}.
    return nlohmann::json(json_read::read(stored, {.top_level = json_read::DuplicateKeys::LastWins,
                                                   .nested = json_read::DuplicateKeys::LastWins}));
  } catch (const json_read::Error&) {
    // Discarded rather than null, because the text null is itself valid JSON and must stay
    // distinguishable.
    return nlohmann::json::value_t::discarded;
  }
}

// Flags are held to the signed 32-bit range before the comparison with 0: 2 reads as true,
// 2147483648 throws.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

const char* category_name(MemoryCategory c) {
  for (const auto& e : kCategories)
    if (e.value == c) return e.name;
  return "Pattern";
}

const std::vector<const char*>& category_names() {
  // Built once, on the first call; later calls return the same vector.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (const auto& e : kCategories) out.push_back(e.name);
    return out;
  }();
  return names;
}

std::optional<MemoryCategory> category_from_name(std::string_view name) {
  for (const auto& e : kCategories)
    if (name == e.name) return e.value;
  return std::nullopt;
}

MemoryCategory category_from_stored(std::string_view text) {
  return category_from_name(text).value_or(MemoryCategory::Pattern);
}

std::string memory_value_from_stored(std::string_view stored) {
  // nlohmann::json (not ordered) keeps object members sorted by key.
  nlohmann::json v = parse_stored_value(stored);
  // Text such as hello is no JSON and becomes the JSON string "hello", while {"b":1, "a":2} comes
  // out as {"a":2,"b":1}.
  if (v.is_discarded()) v = std::string(stored);
  return dump_json(v);
}

MemoryEntry memory_entry_from_row(const Statement& st) {
  MemoryEntry e;
  e.id = utf8_text(st, 0);
  e.category = category_from_stored(utf8_text(st, 1));
  e.key = utf8_text(st, 2);
  e.value.text = memory_value_from_stored(utf8_text(st, 3));
  e.sticky = ranged_or(st, 4, kI32Min, kI32Max, 0) != 0;
  e.auto_load = ranged_or(st, 5, kI32Min, kI32Max, 0) != 0;
  e.last_used = opt_utf8_text(st, 6);
  e.use_count = static_cast<std::uint32_t>(ranged_or(st, 7, 0, kU32Max, 0));
  return e;
}

Pattern pattern_from_row(const Statement& st) {
  Pattern p;
  p.id = utf8_text(st, 0);
  p.name = utf8_text(st, 1);
  // The table allows NULL in these five; such a row is read with the text empty.
  p.description = opt_utf8_text(st, 2).value_or("");
  // NULL and an empty text both leave trigger empty, so has_trigger is taken from the optional
  // before that difference is lost.
  auto trigger = opt_utf8_text(st, 3);
  p.has_trigger = trigger.has_value();
  p.trigger = trigger.value_or("");
  p.old_approach = opt_utf8_text(st, 4).value_or("");
  p.new_approach = opt_utf8_text(st, 5).value_or("");
  p.reason = opt_utf8_text(st, 6).value_or("");
  // NULL counts as one occurrence, matching the field's own initial value, whereas a NULL
  // use_count reads as 0.
  p.occurrence_count = static_cast<std::uint32_t>(ranged_or(st, 7, 0, kU32Max, 1));
  p.auto_corrected = ranged_or(st, 8, kI32Min, kI32Max, 0) != 0;
  p.created_at = utf8_text(st, 9);
  p.updated_at = utf8_text(st, 10);
  return p;
}

std::vector<MemoryEntry> load_memory_entries(Database& db) {
  static const std::string sql = "SELECT " + column_list<MemoryEntry>() + " FROM memory";
  auto st = db.prepare(sql);
  std::vector<MemoryEntry> out;
  while (st.step()) out.push_back(memory_entry_from_row(st));
  return out;
}

std::vector<Pattern> load_patterns(Database& db) {
  // The list holds column names, so position 3 is trigger_text rather than trigger; has_trigger is
  // not described and therefore has no column.
  static const std::string sql = "SELECT " + column_list<Pattern>() + " FROM patterns";
  auto st = db.prepare(sql);
  std::vector<Pattern> out;
  while (st.step()) out.push_back(pattern_from_row(st));
  return out;
}

}  // namespace tandrel
