#include "bridge/bridge.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bridge/connection.h"
#include "bridge/process.h"
#include "bridge/reader.h"
#include "bridge/state.h"
#include "bridge/wire.h"
#include "command/command.h"
#include "command/context.h"
#include "memory/kb_session.h"
#include "util/log.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace {

BridgeTimings timings(AppContext& app) { return app.claude->lock()->timings; }

std::string quoted_list(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : paths[i].string()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "]";
  return out;
}

void start_child_mode(AppContext& app, const fs::path& script, const fs::path& workdir) {
  log::out(fmt::format("🔌 Starte Claude Bridge (stdio): {}", script.string()));
  log::out(fmt::format("📂 Bridge Arbeitsverzeichnis: {}", workdir.string()));
  bridge_process::Spawned child;
  try {
    child = bridge_process::spawn_child({"node", "--max-old-space-size=4096", script.string()}, workdir);
  } catch (const bridge_process::SpawnError& e) {
    throw CommandError(fmt::format("Bridge konnte nicht gestartet werden: {}", e.what()));
  }
  if (!child.stdin_w) throw CommandError("Kein stdin verfügbar");
  if (!child.stdout_r) throw CommandError("Kein stdout verfügbar");
  store_connection(app, StdioConnection{child.pid, std::move(child.stdin_w), next_link_id()});
  start_bridge_stderr_log(std::move(child.stderr_r));
  start_stdio_reader(app, std::move(child.stdout_r));
}

// Everything of start_bridge after the "already connected" test; runs under the start mutex.
void start_locked(AppContext& app) {
  std::vector<fs::path> candidates;
  std::optional<fs::path> script = find_daemon_script(app.paths, candidates);
  if (!script)
    throw CommandError(fmt::format("{} nicht gefunden. Gesucht in: {}", kDaemonScriptName, quoted_list(candidates)));

  fs::path workdir = bridge_workdir(*script);

  if (auto pid = bridge_process::read_daemon_pid(app.paths.daemon_pid_file, kDaemonScriptName)) {
    log::out(fmt::format("🔌 Existierender Bridge-Daemon gefunden (PID: {})", *pid));
    try {
      connect_bridge_socket(app, pid);
      return;
    } catch (const std::exception&) {
      log::out("⚠️ Verbindung zu bestehendem Daemon fehlgeschlagen, starte neu...");
      bridge_process::terminate_daemon(*pid, kDaemonScriptName);
      std::this_thread::sleep_for(timings(app).restart_pause);
    }
  }

  const fs::path& socket = app.paths.daemon_socket;
  log::out(fmt::format("🔌 Starte Bridge-Daemon: {} --socket {}", script->string(), socket.string()));
  std::string daemon_error;
  try {
    auto daemon = bridge_process::spawn_daemon(
        {"node", "--max-old-space-size=4096", script->string(), "--socket", socket.string()}, workdir);
    start_daemon_output_log(std::move(daemon.stderr_r));
    bool found = false;
    const BridgeTimings t = timings(app);
    for (int look = 0; look < t.socket_looks; ++look) {
      std::error_code ec;
      if (fs::exists(socket, ec)) {
        found = true;
        break;
      }
      std::this_thread::sleep_for(t.socket_look);
    }
    if (found) {
      log::out(fmt::format("✅ Bridge-Daemon gestartet (PID: {})", daemon.pid));
      try {
        connect_bridge_socket(app, static_cast<std::uint32_t>(daemon.pid));
        return;
      } catch (const std::exception& e) {
        log::out(fmt::format("⚠️ UDS-Verbindung nach Daemon-Start fehlgeschlagen: {} — Fallback auf stdio", e.what()));
        start_child_mode(app, *script, workdir);
        return;
      }
    }
    daemon_error =
        fmt::format("Bridge-Daemon gestartet (PID: {}), aber Socket {} nicht erstellt", daemon.pid, socket.string());
  } catch (const bridge_process::SpawnError& e) {
    daemon_error = fmt::format("Bridge-Daemon konnte nicht gestartet werden: {}", e.what());
  }
  log::out(fmt::format("⚠️ Daemon-Start fehlgeschlagen: {} — Fallback auf stdio", daemon_error));
  start_child_mode(app, *script, workdir);
}

}  // namespace

void start_bridge(AppContext& app) {
  reset_session_topic();
  std::lock_guard start(bridge_start_mutex());
  if (!bridge_disconnected(app)) {
    log::out("🔌 Bridge bereits verbunden");
    return;
  }
  start_locked(app);
}

void ensure_bridge(AppContext& app, std::chrono::milliseconds BridgeTimings::*settle) {
  if (!bridge_disconnected(app)) return;
  start_bridge(app);
  std::this_thread::sleep_for(timings(app).*settle);
}

}  // namespace tandrel
