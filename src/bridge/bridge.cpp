/*
 * Finds or starts the daemon, keeps the one link to it and brings that link back when it breaks. A
 * start tries a daemon that is already recorded, then spawns a new one, and at last runs the
 * script as a child over pipes. Each stored link gets a fresh id that its reader thread carries,
 * so a reader that ends late can tell its own link from a newer one. Starts and reconnects take
 * start_mutex first and the link's lock inside it, while requests take only the link's lock.
 */
#include "bridge/bridge.h"

#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "bridge/connection.h"
#include "bridge/conversation.h"
#include "bridge/mcp_config.h"
#include "bridge/process.h"
#include "command/command.h"
#include "command/emit.h"
#include "memory/kb_session.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "util/log.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace {

// The reconnect attempts after a lost socket link; the n-th first waits n reconnect steps.
constexpr int kReconnectAttempts = 3;

// The caller's scope holds the start for as long as it keeps the returned lock. The link's lock
// may be taken inside it for a short step, so the order is start_mutex first, link second.
std::unique_lock<std::mutex> one_start(Bridge& bridge) { return std::unique_lock(bridge.start_mutex); }

// Two paths a and b"c give ["a", "b\"c"], and no paths give []. Only the quote and the backslash
// are escaped.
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

// Stores the link that `make` builds for its new id (the old link is released here); answers the id.
template <class Make>
std::uint64_t store_link(Bridge& bridge, Make make) {
  // Counter and link change under one hold, so an id belongs to exactly one stored link. `make`
  // runs under this lock and must not lock the link itself.
  auto link = bridge.link.lock();
  const std::uint64_t id = ++link->link_counter;
  link->connection = make(id);
  return id;
}

// Runs `body` on a bridge thread of its own, which then owns `fd`.
template <class Body>
void spawn_owning(const BridgeThreads& threads, UniqueFd fd, Body body) {
  // The shared pointer keeps the closure copyable although it carries a descriptor that is moved,
  // and it lets the const call operator still move the descriptor out. The closure must therefore
  // run once: a second run would get an emptied descriptor.
  auto owned = std::make_shared<UniqueFd>(std::move(fd));
  threads.spawn([owned, body = std::move(body)] { body(std::move(*owned)); });
}

// Somebody has to read this pipe for as long as the process lives, because a process whose stderr
// pipe is full blocks in its next write.
void start_output_log(const BridgeThreads& threads, UniqueFd pipe, std::string prefix) {
  spawn_owning(threads, std::move(pipe),
               [prefix = std::move(prefix)](UniqueFd fd) { log_stream_lines(fd.get(), prefix); });
}

// AlreadyConnected is kept apart from Connected because another thread then made the link, and the
// reconnect loop must end without announcing it a second time.
enum class ReconnectOutcome { Connected, AlreadyConnected, Failed };

// One reconnect attempt, serialised with start_bridge; a link stored meanwhile by someone else is
// left alone. `error` receives the failure text.
ReconnectOutcome reconnect(Bridge& bridge, std::string& error) {
  auto start = one_start(bridge);
  // Tested only after start_mutex is held: a start may have stored a link while this call waited
  // for it.
  if (!bridge_disconnected(bridge)) return ReconnectOutcome::AlreadyConnected;
  try {
    connect_bridge_socket(bridge);
    return ReconnectOutcome::Connected;
  } catch (const std::exception& e) {
    // The exception becomes text here, so the loop in link_lost can log it and go on with its next
    // attempt.
    error = e.what();
    return ReconnectOutcome::Failed;
  }
}

// The reader of a socket link has seen its stream end. Only this reader's own link is marked
// lost, and reconnected; a newer link has a reader of its own.
void link_lost(Bridge& bridge, std::uint64_t link_id) {
  {
    // The block ends the hold on the link before end_answer and the pauses below, which must not
    // run under it.
    auto link = bridge.link.lock();
    if (auto* uds = std::get_if<UdsConnection>(&link->connection)) {
      // With another id on record, a newer link is in use. Returning here also leaves the answer
      // alone, since it may be coming over that newer link.
      if (uds->link_id != link_id) return;
      link->connection = Disconnected{};
    } else if (std::holds_alternative<StdioConnection>(link->connection)) {
      // A child has taken over meanwhile, and child mode knows no reconnect.
      return;
    }
  }
  log::out("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");
  end_answer(bridge, AnswerEnd::Lost);  // no more of it comes over a lost link

  for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
    // With three attempts the waits are one, two and three steps, six in all. When pause answers
    // false, the whole reconnect ends without another event.
    if (!bridge.threads.pause(attempt * bridge.timings.reconnect_step)) return;
    std::error_code ec;
    // A missing socket file uses up the attempt, but neither logs nor connects.
    if (!fs::exists(bridge.paths.daemon_socket, ec)) continue;
    log::out(fmt::format("🔄 UDS Reconnect Versuch {}/{}...", attempt, kReconnectAttempts));
    std::string error;
    switch (reconnect(bridge, error)) {
      case ReconnectOutcome::Connected:
        log::out("✅ UDS Reconnect erfolgreich");
        emit<"bridge-ready">(&bridge.events);
        resume_waiting(bridge);
        return;
      case ReconnectOutcome::AlreadyConnected: return;
      case ReconnectOutcome::Failed: log::out(fmt::format("⚠️ UDS Reconnect fehlgeschlagen: {}", error)); break;
    }
  }
  if (!bridge_disconnected(bridge)) return;  // someone else connected meanwhile
  log::out("❌ UDS Reconnect endgültig fehlgeschlagen");
  emit<"bridge-disconnected">(&bridge.events);
}

// The reader closes its descriptor before link_lost, because the reconnect can wait for several
// steps and the old connection would otherwise stay open all that time.
void start_socket_reader(Bridge& bridge, UniqueFd socket, std::uint64_t link_id) {
  spawn_owning(bridge.threads, std::move(socket), [&bridge, link_id](UniqueFd fd) {
    pump_bridge_stream(bridge, fd.get());
    fd.reset();
    link_lost(bridge, link_id);
  });
}

// The child's output: when it ends, the link stays stored (no reconnect in child mode) but is
// marked as one that answers nothing more.
void start_stdio_reader(Bridge& bridge, UniqueFd stdout_pipe, std::uint64_t link_id) {
  spawn_owning(bridge.threads, std::move(stdout_pipe), [&bridge, link_id](UniqueFd fd) {
    pump_bridge_stream(bridge, fd.get());
    fd.reset();
    {
      auto link = bridge.link.lock();
      // The id is compared so that a child that ends late cannot mark the link of a newer child as
      // ended.
      if (auto* stdio = std::get_if<StdioConnection>(&link->connection); stdio && stdio->link_id == link_id)
        stdio->output_ended = true;
    }
    log::out("⚠️ Bridge stdout geschlossen");
    end_answer(bridge, AnswerEnd::Lost);  // the child says nothing more
  });
}

// Runs the script with its stdin as the way for requests and its stdout as the stream of events. A
// failed spawn leaves as a CommandError, which ends the start, since there is no further fallback.
void start_child_mode(Bridge& bridge, const fs::path& script, const fs::path& workdir) {
  log::out(fmt::format("🔌 Starte Claude Bridge (stdio): {}", script.string()));
  log::out(fmt::format("📂 Bridge Arbeitsverzeichnis: {}", workdir.string()));
  bridge_process::Spawned child;
  try {
    child =
        bridge_process::spawn_child({"node", "--max-old-space-size=4096", script.string()}, workdir, bridge.threads);
  } catch (const bridge_process::SpawnError& e) {
    throw CommandError(fmt::format("Bridge konnte nicht gestartet werden: {}", e.what()));
  }
  // Both pipes are checked before the link is stored, so a child that lacks one never becomes the
  // link.
  if (!child.stdin_w) throw CommandError("Kein stdin verfügbar");
  if (!child.stdout_r) throw CommandError("Kein stdout verfügbar");
  // Stored before the stdout reader starts: the reader needs the id, and if the child ended at
  // once it must find the link that it has to mark.
  const std::uint64_t link_id =
      store_link(bridge, [&](std::uint64_t id) { return StdioConnection{child.pid, std::move(child.stdin_w), id}; });
  start_output_log(bridge.threads, std::move(child.stderr_r), "🔌 Bridge stderr: ");
  start_stdio_reader(bridge, std::move(child.stdout_r), link_id);
}

// Everything of start_bridge after the "already connected" test; runs as the one start.
void start_locked(Bridge& bridge) {
  const Paths& paths = bridge.paths;
  std::vector<fs::path> candidates;
  // `candidates` is filled even when nothing is found, so the error can name each place searched.
  std::optional<fs::path> script = find_daemon_script(paths, candidates);
  if (!script)
    throw CommandError(fmt::format("{} nicht gefunden. Gesucht in: {}", kDaemonScriptName, quoted_list(candidates)));

  fs::path workdir = bridge_workdir(*script);

  // A daemon that is already running is preferred. If it takes no connection for whatever reason,
  // it is told to end and gets restart_pause before a new one starts on the same socket path.
  if (auto pid = bridge_process::read_daemon_pid(paths.daemon_pid_file, kDaemonScriptName)) {
    log::out(fmt::format("🔌 Existierender Bridge-Daemon gefunden (PID: {})", *pid));
    try {
      connect_bridge_socket(bridge);
      return;
    } catch (const std::exception&) {
      log::out("⚠️ Verbindung zu bestehendem Daemon fehlgeschlagen, starte neu...");
      bridge_process::terminate_daemon(*pid, kDaemonScriptName);
      std::this_thread::sleep_for(bridge.timings.restart_pause);
    }
  }

  const fs::path& socket = paths.daemon_socket;
  log::out(fmt::format("🔌 Starte Bridge-Daemon: {} --socket {}", script->string(), socket.string()));
  std::string daemon_error;
  try {
    auto daemon = bridge_process::spawn_daemon({"node", "--max-old-space-size=4096", script->string(), "--socket",
                                                socket.string()},
                                               workdir, bridge.threads);
    start_output_log(bridge.threads, std::move(daemon.stderr_r), "🔌 Daemon: ");
    // A socket file may be there before the new daemon listens on it (one left by a daemon that
    // was killed): it counts once a connection is taken.
    bool found = false;
    std::string refused;
    const BridgeTimings& t = bridge.timings;
    // Waits at most socket_looks times socket_look, plus up to connect_limit for each look that
    // finds the file but gets no connection.
    for (int look = 0; look < t.socket_looks; ++look) {
      std::error_code ec;
      if (fs::exists(socket, ec)) {
        if (!found) log::out(fmt::format("✅ Bridge-Daemon gestartet (PID: {})", daemon.pid));
        found = true;
        try {
          connect_bridge_socket(bridge);
          return;
        } catch (const std::exception& e) {
          // Only the latest refusal is kept; it is the one logged if all looks fail.
          refused = e.what();
        }
      }
      std::this_thread::sleep_for(t.socket_look);
    }
    // Two failures lead to child mode: the socket file appeared but no connection came about, or
    // it never appeared. They differ only in what is logged.
    if (found) {
      log::out(fmt::format("⚠️ UDS-Verbindung nach Daemon-Start fehlgeschlagen: {} — Fallback auf stdio", refused));
      start_child_mode(bridge, *script, workdir);
      return;
    }
    daemon_error =
        fmt::format("Bridge-Daemon gestartet (PID: {}), aber Socket {} nicht erstellt", daemon.pid, socket.string());
  } catch (const bridge_process::SpawnError& e) {
    // Only a failed spawn lands here. Refused connections are handled inside the loop, and an
    // error of the child fallback goes on to the caller.
    daemon_error = fmt::format("Bridge-Daemon konnte nicht gestartet werden: {}", e.what());
  }
  log::out(fmt::format("⚠️ Daemon-Start fehlgeschlagen: {} — Fallback auf stdio", daemon_error));
  start_child_mode(bridge, *script, workdir);
}

// The agent mode chosen before goes to a daemon that has just become ready.
void restore_mode(Bridge& bridge) {
  // Works on its own reference, so the database stays alive here even if the bridge's pointer is
  // exchanged meanwhile.
  SharedPtr<Database> store = bridge.store.load();
  if (!store) return;
  std::optional<std::string> mode;
  try {
    // The store's lock is released at the end of this statement and is not held while the request
    // is written.
    mode = store->lock()->get_setting(setting::kAgentMode.name);
  } catch (const std::exception&) {
    log::ignored("an unreadable agent mode leaves the daemon in its own");
    return;
  }
  // With no mode stored, or the default one, nothing is sent.
  if (!mode || *mode == setting::kAgentMode.fallback) return;
  log::out(fmt::format("🔄 Restore Agent-Modus: {}", *mode));
  try {
    send_daemon_request(bridge, daemon_request::SetMode{*mode});
  } catch (const std::exception&) {
    log::ignored("the daemon keeps its own mode when the restore cannot reach it");
  }
}

}  // namespace

void start_bridge(Bridge& bridge) {
  // Runs on each call, also when the link turns out to be in place already.
  reset_session_topic();
  auto start = one_start(bridge);
  if (!bridge_disconnected(bridge)) {
    log::out("🔌 Bridge bereits verbunden");
    return;
  }
  start_locked(bridge);
}

// The member pointer selects the wait: questions pass request_settle, context passes
// context_settle. A link already in place costs no wait. This first test is a shortcut;
// start_bridge repeats it under start_mutex.
void ensure_bridge(Bridge& bridge, std::chrono::milliseconds BridgeTimings::* settle) {
  if (!bridge_disconnected(bridge)) return;
  start_bridge(bridge);
  std::this_thread::sleep_for(bridge.timings.*settle);
}

void connect_bridge_socket(Bridge& bridge) {
  // Opened before the link's lock is taken, because connecting may wait up to connect_limit. If it
  // throws, the stored link is unchanged.
  DaemonSocket socket = open_daemon_socket(bridge.paths.daemon_socket, bridge.timings.connect_limit);
  const std::uint64_t link_id = store_link(bridge, [&](std::uint64_t id) {
    return UdsConnection{socket.peer_pid, std::move(socket.stream), id};
  });
  // The reader gets a descriptor of its own for the same connection, so the link's stream is used
  // for writing and each side closes only what it owns.
  start_socket_reader(bridge, std::move(socket.reader), link_id);
  log::out("✅ UDS-Verbindung hergestellt");
}

void drop_bridge_link(Bridge& bridge) {
  {
    BridgeConnection old;  // declared before the lock, so closed after its release
    auto link = bridge.link.lock();
    old = std::exchange(link->connection, Disconnected{});
  }
  // Outside the block, because the answer has its own lock and the two are never held together.
  end_answer(bridge, AnswerEnd::Lost);
}

// Only a snapshot: the link may change as soon as this returns, so code that acts on it holds
// start_mutex. A child whose output has ended is still stored and counts as a link here, while
// bridge_status reports it as not connected.
bool bridge_disconnected(Bridge& bridge) {
  return std::holds_alternative<Disconnected>(bridge.link.lock()->connection);
}

BridgeStatus bridge_status(Bridge& bridge) {
  // These values stand when no link is stored. The pid is filled only for a socket link; a child's
  // pid is not reported.
  BridgeStatus status{false, "disconnected", std::nullopt, bridge.paths.daemon_socket.string()};
  auto link = bridge.link.lock();
  if (auto* uds = std::get_if<UdsConnection>(&link->connection)) {
    status.connected = true;
    status.mode = "uds";
    status.daemon_pid = uds->daemon_pid;
  } else if (auto* stdio = std::get_if<StdioConnection>(&link->connection)) {
    status.connected = !stdio->output_ended;
    status.mode = "stdio";
  }
  return status;
}

std::string send_request(Bridge& bridge, const std::function<std::string(const std::string& id)>& build) {
  auto link = bridge.link.lock();
  // Counting and writing under one hold keeps the lines whole and in the order of their ids. A
  // failed write uses up its id: after a failed req-7 comes req-8. `build` runs under the lock too
  // and must not lock the link.
  link->request_counter += 1;
  std::string id = "req-" + std::to_string(link->request_counter);
  write_bridge_line(link->connection, build(id), bridge.timings.write_deadline);
  return id;
}

// Called on the reader's thread. The stored mode goes out before the waiting questions are
// resumed, and a failure to send the MCP configs is only logged, so the link stays in use.
void Bridge::daemon_ready() {
  restore_mode(*this);
  resume_waiting(*this);
  try {
    send_mcp_configs(*this);
  } catch (const std::exception& e) {
    log::out(fmt::format("⚠️ MCP-Configs senden fehlgeschlagen: {}", e.what()));
  }
}

}  // namespace tandrel
