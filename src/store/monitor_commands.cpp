// Monitor events: save (old ones are dropped by the table's trigger), load, stats, clear.
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "command/define.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/unique_fd.h"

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

// The monitor's export as a file of its own in the home folder, named by the time of the export,
// so that an earlier one is never overwritten; answers the file's path. It may hold commands and
// their outputs: only the user may read it.
std::string export_monitor_log(const Paths& paths, std::string format, std::string content) {
  if (format != "json" && format != "txt") throw CommandError(fmt::format("Unbekanntes Exportformat: {}", format));
  if (!paths.home || paths.home->empty()) throw CommandError("Export fehlgeschlagen: kein Home-Verzeichnis bekannt");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stem = fmt::format("monitor-log-{:%Y-%m-%d_%H-%M-%S}", local);
  for (int n = 1;; ++n) {
    auto file = *paths.home / (n == 1 ? fmt::format("{}.{}", stem, format) : fmt::format("{}-{}.{}", stem, n, format));
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) continue;
    if (!fd) throw CommandError(fmt::format("Export fehlgeschlagen: {}: {}", file.string(), std::strerror(errno)));
    for (std::size_t done = 0; done < content.size();) {
      auto wrote = ::write(fd.get(), content.data() + done, content.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        const int err = errno;
        std::filesystem::remove(file);
        throw CommandError(fmt::format("Export fehlgeschlagen: {}: {}", file.string(), std::strerror(err)));
      }
      done += static_cast<std::size_t>(wrote);
    }
    log::out(fmt::format("📥 Monitor-Export gespeichert: {}", file.string()));
    return file.string();
  }
}

}  // namespace

void register_monitor_commands(CommandTable& t) {
  define(t, "save_monitor_event", save_monitor_event, {"event"});
  define(t, "load_monitor_events", load_monitor_events, {"limit"});
  define(t, "load_monitor_events_by_type", load_monitor_events_by_type, {"eventType", "limit"});
  define(t, "clear_all_monitor_events", clear_all_monitor_events);
  define(t, "get_monitor_stats", get_monitor_stats);
  define(t, "export_monitor_log", export_monitor_log, {"format", "content"});
}

}  // namespace tandrel
