// The local store's commands (settings, statistics, sessions, messages, projects, monitor events, errors).
#include "command/define.h"
#include "command/record_json.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/stats.h"

namespace tandrel {

DbStats get_stats(Database& db) {
  auto single = [&db](const char* sql) -> std::uint64_t {
    auto st = db.prepare(sql);
    if (!st.step()) throw DbError("Query returned no rows");
    auto v = st.integer(0);
    if (v < 0) throw DbError("Integral value out of range at index 0");
    return static_cast<std::uint64_t>(v);
  };
  DbStats s;
  s.permissions = single("SELECT COUNT(*) FROM permissions");
  s.audit_entries = single("SELECT COUNT(*) FROM audit_log");
  s.memory_entries = single("SELECT COUNT(*) FROM memory");
  s.patterns = single("SELECT COUNT(*) FROM patterns");
  std::uint64_t pages = single("PRAGMA page_count");
  std::uint64_t page_size = single("PRAGMA page_size");
  s.db_size_kb = (pages * page_size) >> 10;
  return s;
}

namespace {

std::optional<std::string> get_setting(Shared<Database>& db, std::string key) { return db.lock()->get_setting(key); }

void set_setting(Shared<Database>& db, std::string key, std::string value) { db.lock()->set_setting(key, value); }

// [key, value] pairs in table order.
std::vector<std::vector<std::string>> get_all_settings(Shared<Database>& shared) {
  std::vector<std::vector<std::string>> pairs;
  auto db = shared.lock();
  auto st = db->prepare("SELECT key, value FROM settings");
  while (st.step()) pairs.push_back({st.text(0), st.text(1)});
  return pairs;
}

DbStats db_stats(Shared<Database>& db) { return get_stats(*db.lock()); }

}  // namespace

void register_store_commands(CommandTable& t) {
  define(t, "init_database", db_stats);  // the schema exists since start-up; it only reports
  define(t, "get_db_stats", db_stats);
  define(t, "get_setting", get_setting, {"key"});
  define(t, "set_setting", set_setting, {"key", "value"});
  define(t, "get_all_settings", get_all_settings);
  register_session_commands(t);
  register_message_commands(t);
  register_monitor_commands(t);
  register_error_commands(t);
  register_project_commands(t);
}

}  // namespace tandrel
