#pragma once
// The context store: the sticky entries and the two companion tables, and the sticky-context
// text that goes with every chat message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class Database;
struct AppContext;

struct StickyEntry {
  std::string key;
  std::string value;
  std::int64_t priority = 2;
};

// Creates sticky_context, compacting_archive and context_failures when missing; a failure is ignored.
void ensure_context_tables(Database& db);
// All sticky rows by ascending priority; throws DbError (also for a missing table).
std::vector<StickyEntry> load_sticky_entries(Database& db);
// The sticky-context text for the chat, or nothing (no entries, a failed read, blank text). Never throws.
std::optional<std::string> build_sticky_context_text(AppContext& app);

}  // namespace tandrel
