// Monitor events: save (old ones are dropped by the table's trigger), load, stats, clear.
#include <fmt/format.h>

#include "command/args.h"
#include "command/context.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/records_json.h"
#include "store/rows.h"
#include "util/log.h"

namespace tandrel {
namespace {

Json save_monitor_event(AppContext& app, Args& a) {
  auto e = a.get<MonitorEvent>("event");
  auto db = app.db->lock();
  auto st = db->prepare(std::string("INSERT OR REPLACE INTO monitor_events (") + kMonitorColumns +
                        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  st.bind(1, e.id)
      .bind(2, e.timestamp)
      .bind(3, e.event_type)
      .bind(4, e.summary)
      .bind(5, e.details)
      .bind(6, e.agent_id)
      .bind(7, e.session_id)
      .bind(8, e.duration_ms)
      .bind(9, e.error);
  st.run();
  return nullptr;
}

Json load_monitor_events(AppContext& app, Args& a) {
  auto limit = sql_limit(a.get_opt<std::uint64_t>("limit"), 1000);
  Json out = Json::array();
  auto db = app.db->lock();
  auto st = db->prepare(std::string("SELECT ") + kMonitorColumns +
                        " FROM monitor_events ORDER BY timestamp DESC LIMIT ?1");
  st.bind(1, limit);
  while (st.step()) out.push_back(monitor_event_from_row(st));
  return out;
}

Json load_monitor_events_by_type(AppContext& app, Args& a) {
  auto event_type = a.get<std::string>("eventType");
  auto limit = sql_limit(a.get_opt<std::uint64_t>("limit"), 500);
  Json out = Json::array();
  auto db = app.db->lock();
  auto st = db->prepare(std::string("SELECT ") + kMonitorColumns +
                        " FROM monitor_events WHERE event_type = ?1 ORDER BY timestamp DESC LIMIT ?2");
  st.bind(1, event_type).bind(2, limit);
  while (st.step()) out.push_back(monitor_event_from_row(st));
  return out;
}

Json get_monitor_stats(AppContext& app, Args&) {
  Json out = Json::array();
  auto db = app.db->lock();
  auto st = db->prepare("SELECT event_type, COUNT(*) FROM monitor_events GROUP BY event_type");
  while (st.step()) out.push_back(Json::array({st.text(0), st.integer(1)}));
  return out;
}

Json clear_all_monitor_events(AppContext& app, Args&) {
  auto db = app.db->lock();
  std::int64_t count = 0;
  {
    auto st = db->prepare("SELECT COUNT(*) FROM monitor_events");
    if (st.step()) count = st.integer(0);
  }
  db->exec("DELETE FROM monitor_events");
  log::out(fmt::format("🗑️ {} Monitor-Events gelöscht", count));
  return count;
}

}  // namespace

void register_monitor_commands(CommandTable& t) {
  t.add("save_monitor_event", save_monitor_event);
  t.add("load_monitor_events", load_monitor_events);
  t.add("load_monitor_events_by_type", load_monitor_events_by_type);
  t.add("clear_all_monitor_events", clear_all_monitor_events);
  t.add("get_monitor_stats", get_monitor_stats);
}

}  // namespace tandrel
