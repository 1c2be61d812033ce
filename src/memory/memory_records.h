#pragma once
// Memory entries and learned patterns as they are kept in the `memory` and `patterns` tables.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/record.h"

namespace tandrel {

class Database;
class Statement;

enum class MemoryCategory { Critical, Pattern, Preference, GuardRail, Hook, Skill };

// The category's name, which is also its stored and JSON form.
const char* category_name(MemoryCategory c);
// Every category's name, in declaration order.
const std::vector<const char*>& category_names();
// Exact name only.
std::optional<MemoryCategory> category_from_name(std::string_view name);
// As read from the table: any text that names no other category counts as Pattern.
MemoryCategory category_from_stored(std::string_view text);

// A memory entry's value: any JSON value, kept as its compact text with object members sorted
// by key; in JSON it is the value itself.
struct JsonText {
  std::string text;
};

struct MemoryEntry {
  std::string id;
  MemoryCategory category = MemoryCategory::Pattern;
  std::string key;
  JsonText value;  // column value
  bool sticky = false;
  bool auto_load = false;
  std::optional<std::string> last_used;
  std::uint32_t use_count = 0;
};

constexpr auto describe(std::type_identity<MemoryEntry>) {
  using E = MemoryEntry;
  return record<E>("MemoryEntry", field("id", &E::id), field("category", &E::category), field("key", &E::key),
                   field("value", &E::value), field("sticky", &E::sticky), field("auto_load", &E::auto_load),
                   field("last_used", &E::last_used), field("use_count", &E::use_count));
}

struct Pattern {
  std::string id;
  std::string name;
  std::string description;
  std::string trigger;  // column trigger_text
  std::string old_approach;
  std::string new_approach;
  std::string reason;
  std::uint32_t occurrence_count = 1;
  bool auto_corrected = false;
  std::string created_at;
  std::string updated_at;
  // False when the row held no trigger text at all: such a pattern matches nothing. Not part of
  // the JSON form.
  bool has_trigger = true;
};

constexpr auto describe(std::type_identity<Pattern>) {
  using P = Pattern;
  return record<P>("Pattern", field("id", &P::id), field("name", &P::name), field("description", &P::description),
                   field("trigger", &P::trigger, "trigger_text"), field("old_approach", &P::old_approach),
                   field("new_approach", &P::new_approach), field("reason", &P::reason),
                   field("occurrence_count", &P::occurrence_count), field("auto_corrected", &P::auto_corrected),
                   field("created_at", &P::created_at), field("updated_at", &P::updated_at));
}

// What `load_memory` answers: the number of entries, of sticky ones and per category name.
struct MemoryStats {
  std::uint64_t total = 0;
  std::uint64_t sticky = 0;
  std::map<std::string, std::uint64_t> by_category;
};

constexpr auto describe(std::type_identity<MemoryStats>) {
  using S = MemoryStats;
  return record<S>("MemoryStats", field("total", &S::total), field("sticky", &S::sticky),
                   field("by_category", &S::by_category));
}

// The stored value text as the compact JSON text of its value: JSON stays JSON (re-written
// compact), any other text becomes a JSON string holding it.
std::string memory_value_from_stored(std::string_view stored);

// Row mappers for the column orders of the two loaders below; throw DbError naming the column.
MemoryEntry memory_entry_from_row(const Statement& st);
Pattern pattern_from_row(const Statement& st);

// Every memory entry in the table's own order; the first row that does not map fails the load.
std::vector<MemoryEntry> load_memory_entries(Database& db);
// Every pattern in the table's own order; the first row that does not map fails the load.
std::vector<Pattern> load_patterns(Database& db);

}  // namespace tandrel
