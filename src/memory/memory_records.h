#pragma once
// Memory entries and learned patterns as they are kept in the `memory` and `patterns` tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class Database;
class Statement;

enum class MemoryCategory { Critical, Pattern, Preference, GuardRail, Hook, Skill };

// The category's name, which is also its stored and JSON form.
const char* category_name(MemoryCategory c);
// Exact name only.
std::optional<MemoryCategory> category_from_name(std::string_view name);
// As read from the table: any text that names no other category counts as Pattern.
MemoryCategory category_from_stored(std::string_view text);

struct MemoryEntry {
  std::string id;
  MemoryCategory category = MemoryCategory::Pattern;
  std::string key;
  std::string value_json;  // the value as compact JSON text, object members sorted by key
  bool sticky = false;
  bool auto_load = false;
  std::optional<std::string> last_used;
  std::uint32_t use_count = 0;
};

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
  // False when the row held no trigger text at all: such a pattern matches nothing.
  bool has_trigger = true;
};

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
