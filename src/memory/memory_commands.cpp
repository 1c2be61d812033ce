// Memory entries and learned patterns: listing, saving, deleting and issue detection.
#include <map>

#include <fmt/format.h>

#include "command/args.h"
#include "command/context.h"
#include "memory/command_groups.h"
#include "memory/memory_records.h"
#include "store/database.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

// Records in from the command's JSON.
void read_json(const Json& obj, MemoryEntry& e) {
  e.id = jsonread::field<std::string>(obj, "id");
  auto category = jsonread::field<std::string>(obj, "category");
  auto parsed = category_from_name(category);
  if (!parsed)
    throw JsonTypeError(fmt::format(
        "Feld `category`: unbekannte Kategorie {}, erwartet eine von `Critical`, `Pattern`, `Preference`, "
        "`GuardRail`, `Hook`, `Skill`",
        Json(category).dump()));
  e.category = *parsed;
  e.key = jsonread::field<std::string>(obj, "key");
  // Any JSON value, null included; stored compact with object members sorted by key.
  auto value = jsonread::field<Json>(obj, "value");
  e.value_json = nlohmann::json::parse(value.dump()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  e.sticky = jsonread::field<bool>(obj, "sticky");
  e.auto_load = jsonread::field<bool>(obj, "auto_load");
  e.last_used = jsonread::field<std::optional<std::string>>(obj, "last_used");
  e.use_count = jsonread::field<std::uint32_t>(obj, "use_count");
}

void read_json(const Json& obj, Pattern& p) {
  p.id = jsonread::field<std::string>(obj, "id");
  p.name = jsonread::field<std::string>(obj, "name");
  p.description = jsonread::field<std::string>(obj, "description");
  p.trigger = jsonread::field<std::string>(obj, "trigger");
  p.old_approach = jsonread::field<std::string>(obj, "old_approach");
  p.new_approach = jsonread::field<std::string>(obj, "new_approach");
  p.reason = jsonread::field<std::string>(obj, "reason");
  p.occurrence_count = jsonread::field<std::uint32_t>(obj, "occurrence_count");
  p.auto_corrected = jsonread::field<bool>(obj, "auto_corrected");
  p.created_at = jsonread::field<std::string>(obj, "created_at");
  p.updated_at = jsonread::field<std::string>(obj, "updated_at");
}

void to_json(Json& j, const MemoryEntry& e) {
  j = Json::object();
  j["id"] = e.id;
  j["category"] = category_name(e.category);
  j["key"] = e.key;
  j["value"] = Json::parse(e.value_json);
  j["sticky"] = e.sticky;
  j["auto_load"] = e.auto_load;
  j["last_used"] = json_or_null(e.last_used);
  j["use_count"] = e.use_count;
}

void to_json(Json& j, const Pattern& p) {
  j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["description"] = p.description;
  j["trigger"] = p.trigger;
  j["old_approach"] = p.old_approach;
  j["new_approach"] = p.new_approach;
  j["reason"] = p.reason;
  j["occurrence_count"] = p.occurrence_count;
  j["auto_corrected"] = p.auto_corrected;
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
}

namespace {

std::vector<MemoryEntry> load_all(AppContext& app) { return load_memory_entries(*require_database(app).lock()); }

Json entries_json(const std::vector<MemoryEntry>& entries, bool (*keep)(const MemoryEntry&)) {
  Json out = Json::array();
  for (const auto& e : entries)
    if (!keep || keep(e)) out.push_back(e);
  return out;
}

// Answers the MemoryStats: total, sticky and the count per category.
Json load_memory(AppContext& app, Args&) {
  log::out("🧠 Lade Gedächtnis-System...");
  auto entries = load_all(app);
  std::size_t sticky = 0;
  std::map<std::string, std::size_t> by_category;
  for (const auto& e : entries) {
    if (e.sticky) ++sticky;
    ++by_category[category_name(e.category)];
  }
  log::out(fmt::format("🧠 {} Einträge geladen ({} sticky)", entries.size(), sticky));
  Json out = Json::object();
  out["total"] = entries.size();
  out["sticky"] = sticky;
  out["by_category"] = Json::object();
  for (const auto& [name, n] : by_category) out["by_category"][name] = n;
  return out;
}

Json list_memory_entries(AppContext& app, Args&) { return entries_json(load_all(app), nullptr); }

Json get_sticky_memory_entries(AppContext& app, Args&) {
  return entries_json(load_all(app), [](const MemoryEntry& e) { return e.sticky; });
}

Json get_autoload_memory(AppContext& app, Args&) {
  Json out = entries_json(load_all(app), [](const MemoryEntry& e) { return e.auto_load; });
  log::out(fmt::format("🧠 {} Auto-Load Einträge für Session-Start", out.size()));
  return out;
}

Json save_memory_entry(AppContext& app, Args& a) {
  auto e = a.get<MemoryEntry>("entry");
  log::out(fmt::format("🧠 Speichere Memory: {} (sticky={}, auto_load={})", e.key, e.sticky, e.auto_load));
  auto db = require_database(app).lock();
  auto st = db->prepare(
      "INSERT OR REPLACE INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  st.bind(1, e.id)
      .bind(2, category_name(e.category))
      .bind(3, e.key)
      .bind(4, e.value_json)
      .bind(5, e.sticky ? 1 : 0)
      .bind(6, e.auto_load ? 1 : 0)
      .bind(7, e.last_used)
      .bind(8, static_cast<std::int64_t>(e.use_count));
  st.run();
  return nullptr;
}

Json delete_memory_entry(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");
  auto db = require_database(app).lock();
  auto st = db->prepare("DELETE FROM memory WHERE id = ?1");
  st.bind(1, id);
  st.run();
  return nullptr;
}

Json save_pattern(AppContext& app, Args& a) {
  auto p = a.get<Pattern>("pattern");
  log::out("📝 Speichere Vorgehensweise: " + p.name);
  auto db = require_database(app).lock();
  auto st = db->prepare(
      "INSERT OR REPLACE INTO patterns (id, name, description, trigger_text, old_approach, new_approach, reason, "
      "occurrence_count, auto_corrected, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  st.bind(1, p.id)
      .bind(2, p.name)
      .bind(3, p.description)
      .bind(4, p.trigger)
      .bind(5, p.old_approach)
      .bind(6, p.new_approach)
      .bind(7, p.reason)
      .bind(8, static_cast<std::int64_t>(p.occurrence_count))
      .bind(9, p.auto_corrected ? 1 : 0)
      .bind(10, p.created_at)
      .bind(11, p.updated_at);
  st.run();
  return nullptr;
}

Json detect_issue(AppContext& app, Args& a) {
  auto error_message = a.get<std::string>("errorMessage");
  auto context = a.get<std::string>("context");  // read for the call's shape; it does not change the answer
  (void)context;
  log::out("🔍 Prüfe auf bekannte Probleme: " + std::string(text::cut_utf8(error_message, 50)));
  auto db = require_database(app).lock();
  auto patterns = load_patterns(*db);
  std::string message = text::to_lower_unicode(error_message);
  for (const auto& p : patterns) {
    if (!p.has_trigger) continue;
    if (message.find(text::to_lower_unicode(p.trigger)) != std::string::npos) return p;
  }
  return nullptr;
}

}  // namespace

void register_memory_entry_commands(CommandTable& t) {
  t.add("load_memory", load_memory);
  t.add("get_sticky_memory_entries", get_sticky_memory_entries);
  t.add("save_memory_entry", save_memory_entry);
  t.add("delete_memory_entry", delete_memory_entry);
  t.add("list_memory_entries", list_memory_entries);
  t.add("get_autoload_memory", get_autoload_memory);
  t.add("save_pattern", save_pattern);
  t.add("detect_issue", detect_issue);
}

}  // namespace tandrel
