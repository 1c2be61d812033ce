/*
 * Runs the one-time start-up steps in a fixed order: database, stored permissions, tray, lock
 * file, global shortcut, web-view permission handler, bridge daemon. The database may already be
 * opening on another thread; setup_app collects that work through open_database. A database that
 * cannot be opened, a missing icon or a failed tray ends start-up with an error text, while a
 * failed shortcut or bridge start is only logged. The tray and shortcut callbacks registered here
 * run later and act on the same shell.
 */
#include "app/setup.h"

#include <filesystem>
#include <future>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "bridge/bridge.h"
#include "command/context.h"
#include "command/emit.h"
#include "guard/guard_rails.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "store/record_rows.h"
#include "util/file.h"
#include "util/lock_file.h"
#include "util/log.h"

namespace tandrel {
namespace fs = std::filesystem;

// Carries the opening from its thread to the setup step. `path` records which file it concerns, so
// that open_database can pass over a result for another one. The future comes from std::async, so
// destroying it unfetched waits for the thread to finish.
class DatabaseOpening {
 public:
  fs::path path;
  std::future<Database> outcome;
};

namespace {
Database create_and_open(const fs::path& dir, const fs::path& path) {
  fileio::make_private_dir(dir);  // a failure shows up when the file is opened
  return Database::open(path);
}
}  // namespace

std::shared_ptr<DatabaseOpening> begin_opening_database(const AppContext& app) {
  if (!app.paths.data_dir) return nullptr;
  auto opening = std::make_shared<DatabaseOpening>();
  opening->path = *app.paths.data_dir / "tandrel.db";
  // std::async copies both paths for the thread, which therefore touches neither `app` nor
  // `opening`.
  opening->outcome = std::async(std::launch::async, create_and_open, *app.paths.data_dir, opening->path);
  return opening;
}

void open_database(AppContext& app, DatabaseOpening* early) {
  const auto& dir = app.paths.data_dir;
  if (!dir) throw std::runtime_error("Konnte App-Datenverzeichnis nicht ermitteln: kein Home-Verzeichnis bekannt");
  fs::path db_path = *dir / "tandrel.db";
  // A null `early`, a result already fetched or a different path all lead to a fresh open here.
  // Since get() empties the future, a second call with the same `early` opens the file anew.
  bool taken = early && early->outcome.valid() && early->path == db_path;
  if (!taken) fileio::make_private_dir(*dir);  // a failure shows up when the file is opened
  log::out("📦 Datenbank: " + db_path.string());
  try {
    // get() waits for an opening still under way and rethrows what it threw, so a DbError from the
    // other thread gets the same message as one raised here.
    app.db = make_shared_state<Database>(taken ? early->outcome.get() : Database::open(db_path));
  } catch (const DbError& e) {
    throw std::runtime_error(fmt::format("Datenbank konnte nicht geöffnet werden: {} (Datei: {})", e.what(),
                                         db_path.string()));
  }
}

void load_permanent_permissions(AppContext& app) {
  // The permissions' lock order: GuardRails, then Database (as add_permission and remove_permission).
  auto guard = app.guard->lock();
  auto db = app.db->lock();
  // Rows gather here first: if step() throws after two good rows, the guard receives neither of
  // them.
  std::vector<Permission> loaded;
  try {
    static const std::string sql = "SELECT " + column_list<Permission>() + ", rowid FROM permissions";
    auto st = db->prepare(sql);
    while (st.step()) {
      // One unreadable row costs only itself; the others still guard, and so does a denying one.
      StoredPermission row = permission_from_row(st);
      if (row.problem && row.permission)
        log::out(fmt::format("⚠️ Permission {} nur teilweise lesbar, als Deny-Regel geladen: {}", row.permission->id,
                             *row.problem));
      else if (row.problem && row.id)
        log::out(fmt::format("⚠️ Permission {} übersprungen (nicht lesbar): {}", *row.id, *row.problem));
      else if (row.problem)
        log::out(fmt::format("⚠️ Permission ohne lesbare ID übersprungen: {}", *row.problem));
      if (row.permission) loaded.push_back(std::move(*row.permission));
    }
  } catch (const DbError&) {
    log::ignored("the permissions' statement failed: none is loaded");
    return;
  }
  for (Permission& p : loaded) guard->push_permission(std::move(p));
  log::out(fmt::format("🛡️ {} permanente Permissions geladen", guard->permission_count()));
}

// AudioCapture from an own page gives true; the same kind from a foreign page, or any kind but
// these two, gives false.
bool decide_permission_request(int kind, bool own_page) {
  auto k = static_cast<PermissionKind>(kind);
  // Only the application's own pages may use the microphone.
  return own_page && (k == PermissionKind::AudioCapture || k == PermissionKind::MediaDeviceInfo);
}

namespace {

// A left click on the tray icon (the shell reports only released left clicks) brings the window
// back, as the menu item "Fenster zeigen" does.
void on_tray_icon_event(Shell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  shell.show_window(kMainWindow);
  shell.focus_window(kMainWindow);
}

void on_tray_menu_event(Shell& shell, const std::string& id) {
  if (id == "show") {
    on_tray_icon_event(shell);
  } else if (id == "hide") {
    if (shell.has_window(kMainWindow)) shell.hide_window(kMainWindow);
  } else if (id == "quit") {
    shell.exit(0);
  }
}

void on_global_shortcut(Shell& shell, AppContext& app, bool pressed) {
  // The release of the keys arrives with `pressed` false and is dropped, so that it does not raise
  // the window again.
  if (!pressed || !shell.has_window(kMainWindow)) return;
  shell.show_window(kMainWindow);
  shell.unminimize_window(kMainWindow);
  shell.focus_window(kMainWindow);
  emit<"focus-chat-input">(app.events);
}

void memory_init_task() { log::out("🧠 Initialisiere Gedächtnis-System..."); }

bool on_webkit_permission_request(PermissionKind kind, bool own_page) {
  bool grant = decide_permission_request(static_cast<int>(kind), own_page);
  if (grant) log::out("🎤 WebKit Permission-Request → erlaubt");
  return grant;
}

void register_webkit_permission_handler(Shell& shell) {
  if (shell.set_permission_handler(kMainWindow, on_webkit_permission_request))
    log::out("🎤 WebKit Permission-Handler registriert");
}

// A failed warm start must not stop the application: the cause is logged and the task ends
// normally.
void warm_start_bridge_task(Bridge& bridge) {
  try {
    start_bridge(bridge);
    log::out("🔌 Bridge beim Start initialisiert (warm)");
  } catch (const std::exception& e) {
    log::out(fmt::format("⚠️ Bridge-Start beim App-Start fehlgeschlagen: {} (wird bei erster Nachricht erneut versucht)",
                         e.what()));
  }
}

}  // namespace

// Order matters: load_permanent_permissions locks the app.db that open_database has just set, and
// the bridge has its store before the task that starts the daemon is spawned.
std::optional<std::string> setup_app(AppContext& app, Shell& shell, DatabaseOpening* early) {
  log::out("🤖 Tandrel gestartet");
  try {
    open_database(app, early);
  } catch (const std::exception& e) {
    return e.what();
  }
  load_permanent_permissions(app);
  // Results of the daemon are counted in the store from now on.
  app.bridge->store = app.db;

  app.runtime->spawn(memory_init_task);

  const Icon* icon = shell.default_window_icon();
  if (!icon || icon->width == 0) return std::string("Kein App-Icon konfiguriert");
  TrayOptions tray;
  tray.icon = *icon;
  tray.tooltip = "Tandrel";
  tray.menu = {{"show", "Fenster zeigen"}, {"hide", "Minimieren"}, {"quit", "Beenden"}};
  tray.menu_on_left_click = false;
  // Both callbacks hold a reference to the shell beyond this call, so it must outlive them.
  tray.on_menu = [&shell](const std::string& id) { on_tray_menu_event(shell, id); };
  tray.on_left_click = [&shell] { on_tray_icon_event(shell); };
  if (auto err = shell.build_tray(std::move(tray))) return *err;
  // Without the tray library the shell has said so; there is no icon to announce.
  if (shell.has_tray()) log::out("🔲 Tray-Icon eingerichtet");

  // Placed after the last early return: a start-up stopped by the database, icon or tray does not
  // get as far as the lock file.
  check_and_write_lock_file(app.paths.lock_file);

  if (shell.register_global_shortcut("Super+C",
                                     [&shell, &app](bool pressed) { on_global_shortcut(shell, app, pressed); }))
    log::out("⌨️ Global Hotkey registriert: Super+C");
  else
    log::out("⚠️ Global Hotkey Super+C konnte nicht registriert werden");

  register_webkit_permission_handler(shell);

  // Starting the bridge daemon waits on it: not on a worker.
  app.runtime->spawn_blocking(Outside::BridgeDaemon, [&bridge = *app.bridge] { warm_start_bridge_task(bridge); });
  return std::nullopt;
}

}  // namespace tandrel
