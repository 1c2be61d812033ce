// Monitor events: save (old ones are dropped by the table's trigger), load, stats, clear.
#include <fmt/format.h>

#include "command/define.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "util/log.h"

namespace tandrel {
namespace {

void save_monitor_event(Shared<Database>& shared, MonitorEvent e) {
  static const std::string sql = "INSERT OR REPLACE INTO monitor_events (" + column_list<MonitorEvent>() +
                                 ") VALUES (" + placeholders<MonitorEvent>() + ")";
  auto db = shared.lock();
  auto st = db->prepare(sql);
  bind_record(st, e).run();
}

std::vector<MonitorEvent> load_monitor_events(Shared<Database>& shared, std::optional<std::uint64_t> limit_arg) {
  static const std::string sql =
      "SELECT " + column_list<MonitorEvent>() + " FROM monitor_events ORDER BY timestamp DESC LIMIT ?1";
  const auto limit = sql_limit(limit_arg, 1000);
  std::vector<MonitorEvent> out;
  auto db = shared.lock();
  auto st = db->prepare(sql);
  st.bind(1, limit);
  while (st.step()) out.push_back(from_row<MonitorEvent>(st));
  return out;
}

std::vector<MonitorEvent> load_monitor_events_by_type(Shared<Database>& shared, std::string event_type,
                                                      std::optional<std::uint64_t> limit_arg) {
  static const std::string sql = "SELECT " + column_list<MonitorEvent>() +
                                 " FROM monitor_events WHERE event_type = ?1 ORDER BY timestamp DESC LIMIT ?2";
  const auto limit = sql_limit(limit_arg, 500);
  std::vector<MonitorEvent> out;
  auto db = shared.lock();
  auto st = db->prepare(sql);
  st.bind(1, event_type).bind(2, limit);
  while (st.step()) out.push_back(from_row<MonitorEvent>(st));
  return out;
}

// [event_type, count] pairs.
std::vector<std::tuple<std::string, std::int64_t>> get_monitor_stats(Shared<Database>& shared) {
  std::vector<std::tuple<std::string, std::int64_t>> out;
  auto db = shared.lock();
  auto st = db->prepare("SELECT event_type, COUNT(*) FROM monitor_events GROUP BY event_type");
  while (st.step()) out.emplace_back(st.text(0), st.integer(1));
  return out;
}

std::int64_t clear_all_monitor_events(Shared<Database>& shared) {
  auto db = shared.lock();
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
  define(t, "save_monitor_event", save_monitor_event, {"event"});
  define(t, "load_monitor_events", load_monitor_events, {"limit"});
  define(t, "load_monitor_events_by_type", load_monitor_events_by_type, {"eventType", "limit"});
  define(t, "clear_all_monitor_events", clear_all_monitor_events);
  define(t, "get_monitor_stats", get_monitor_stats);
}

}  // namespace tandrel
