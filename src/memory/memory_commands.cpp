// Memory entries and learned patterns: listing, saving, deleting and issue detection.
#include <map>

#include <fmt/format.h>

#include "command/define.h"
#include "memory/command_groups.h"
#include "memory/memory_json.h"
#include "memory/memory_records.h"
#include "store/database.h"
#include "store/record_rows.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

namespace {

std::vector<MemoryEntry> load_all(Shared<Database>& db) { return load_memory_entries(*db.lock()); }

std::vector<MemoryEntry> only(std::vector<MemoryEntry> entries, bool (*keep)(const MemoryEntry&)) {
  std::erase_if(entries, [&](const MemoryEntry& e) { return !keep(e); });
  return entries;
}

// Total, sticky and the count per category.
MemoryStats load_memory(Shared<Database>& db) {
  log::out("🧠 Lade Gedächtnis-System...");
  auto entries = load_all(db);
  MemoryStats stats;
  stats.total = entries.size();
  for (const auto& e : entries) {
    if (e.sticky) ++stats.sticky;
    ++stats.by_category[category_name(e.category)];
  }
  log::out(fmt::format("🧠 {} Einträge geladen ({} sticky)", stats.total, stats.sticky));
  return stats;
}

std::vector<MemoryEntry> list_memory_entries(Shared<Database>& db) { return load_all(db); }

std::vector<MemoryEntry> get_sticky_memory_entries(Shared<Database>& db) {
  return only(load_all(db), [](const MemoryEntry& e) { return e.sticky; });
}

std::vector<MemoryEntry> get_autoload_memory(Shared<Database>& db) {
  auto out = only(load_all(db), [](const MemoryEntry& e) { return e.auto_load; });
  log::out(fmt::format("🧠 {} Auto-Load Einträge für Session-Start", out.size()));
  return out;
}

void save_memory_entry(const MemoryEntry& e, Shared<Database>& database) {
  log::out(fmt::format("🧠 Speichere Memory: {} (sticky={}, auto_load={})", e.key, e.sticky, e.auto_load));
  auto db = database.lock();
  static const std::string sql =
      "INSERT OR REPLACE INTO memory (" + column_list<MemoryEntry>() + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  auto st = db->prepare(sql);
  st.bind(1, e.id)
      .bind(2, category_name(e.category))
      .bind(3, e.key)
      .bind(4, e.value.text)
      .bind(5, e.sticky ? 1 : 0)
      .bind(6, e.auto_load ? 1 : 0)
      .bind(7, e.last_used)
      .bind(8, static_cast<std::int64_t>(e.use_count));
  st.run();
}

void delete_memory_entry(const std::string& id, Shared<Database>& database) {
  auto db = database.lock();
  auto st = db->prepare("DELETE FROM memory WHERE id = ?1");
  st.bind(1, id);
  st.run();
}

void save_pattern(const Pattern& p, Shared<Database>& database) {
  log::out("📝 Speichere Vorgehensweise: " + p.name);
  auto db = database.lock();
  static const std::string sql =
      "INSERT OR REPLACE INTO patterns (" + column_list<Pattern>() + ") VALUES (" + placeholders<Pattern>() + ")";
  auto st = db->prepare(sql);
  bind_record(st, p).run();
}

// `context` is taken for the call's shape; it does not change the answer.
std::optional<Pattern> detect_issue(const std::string& error_message, const std::string& /*context*/,
                                    Shared<Database>& database) {
  log::out("🔍 Prüfe auf bekannte Probleme: " + std::string(text::cut_utf8(error_message, 50)));
  auto db = database.lock();
  auto patterns = load_patterns(*db);
  std::string message = text::to_lower_unicode(error_message);
  for (const auto& p : patterns) {
    if (!p.has_trigger) continue;
    if (message.find(text::to_lower_unicode(p.trigger)) != std::string::npos) return p;
  }
  return std::nullopt;
}

}  // namespace

void register_memory_entry_commands(CommandTable& t) {
  define(t, "load_memory", load_memory);
  define(t, "get_sticky_memory_entries", get_sticky_memory_entries);
  define(t, "save_memory_entry", save_memory_entry, {"entry"});
  define(t, "delete_memory_entry", delete_memory_entry, {"id"});
  define(t, "list_memory_entries", list_memory_entries);
  define(t, "get_autoload_memory", get_autoload_memory);
  define(t, "save_pattern", save_pattern, {"pattern"});
  define(t, "detect_issue", detect_issue, {"errorMessage", "context"});
}

}  // namespace tandrel
