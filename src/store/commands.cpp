// The local store's commands (settings, statistics, sessions, messages, projects, monitor events, errors).
#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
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

Json get_setting(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto value = app.db->lock()->get_setting(key);
  return value ? Json(*value) : Json(nullptr);
}

Json set_setting(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto value = a.get<std::string>("value");
  app.db->lock()->set_setting(key, value);
  return nullptr;
}

Json get_all_settings(AppContext& app, Args&) {
  Json pairs = Json::array();
  {
    auto db = app.db->lock();
    auto st = db->prepare("SELECT key, value FROM settings");
    while (st.step()) pairs.push_back(Json::array({st.text(0), st.text(1)}));
  }
  return pairs;
}

Json db_stats(AppContext& app, Args&) {
  DbStats s;
  {
    auto db = app.db->lock();
    s = get_stats(*db);
  }
  return s;
}

}  // namespace

void register_store_commands(CommandTable& t) {
  t.add("init_database", db_stats);  // the schema exists since start-up; it only reports
  t.add("get_db_stats", db_stats);
  t.add("get_setting", get_setting);
  t.add("set_setting", set_setting);
  t.add("get_all_settings", get_all_settings);
  register_session_commands(t);
  register_message_commands(t);
  register_monitor_commands(t);
  register_error_commands(t);
  register_project_commands(t);
}

}  // namespace tandrel
