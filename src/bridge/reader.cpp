#include "bridge/reader.h"

#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "bridge/connection.h"
#include "bridge/mcp_config.h"
#include "bridge/protocol.h"
#include "bridge/session_link.h"
#include "bridge/threads.h"
#include "bridge/wire.h"
#include "command/context.h"
#include "command/events.h"
#include "store/database.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The type of an agent whose start names none.
std::string default_agent_name() { return "Main"; }

constexpr std::size_t kReadBuffer = 8192;

// The shell delivers only non-empty names of letters, digits, "-", "/", ":" and "_".
bool deliverable_event_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = 0, n = static_cast<int32_t>(name.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!u_isalnum(c)) return false;
  }
  return true;
}

void send_event(AppContext& app, std::string_view name, std::string payload_json) {
  if (!app.events || !deliverable_event_name(name)) return;
  try {
    app.events->emit(std::string(name), std::move(payload_json));
  } catch (const std::exception&) {
  }
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An integer that fits a signed 64-bit value (never a fraction or a text).
std::optional<std::int64_t> int64_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

void restore_mode(AppContext& app) {
  if (!app.db) return;
  std::optional<std::string> mode;
  try {
    mode = app.db->lock()->get_setting("agent_mode");
  } catch (const std::exception&) {
    return;
  }
  if (!mode || *mode == "solo") return;
  log::out(fmt::format("🔄 Restore Agent-Modus: {}", *mode));
  try {
    send_bridge_command(app, "set-mode", *mode);
  } catch (const std::exception&) {
  }
}

// The payload exactly as the daemon sent it.
std::string unchanged(const Json& payload, std::string_view raw) { return raw.empty() ? dump(payload) : std::string(raw); }

void on_result(AppContext& app, const Json& payload, std::string_view raw) {
  if (app.db && payload.is_object()) {
    auto sid = payload.find("session_id");
    if (sid != payload.end() && sid->is_string()) {
      std::optional<double> cost;
      if (auto c = payload.find("cost"); c != payload.end() && c->is_number()) cost = c->get<double>();
      std::optional<std::int64_t> in, out;
      if (auto t = payload.find("tokens"); t != payload.end() && t->is_object()) {
        in = int64_member(*t, "input");
        out = int64_member(*t, "output");
      }
      auto db = app.db->lock();
      bridge_sessions::add_result(*db, sid->get<std::string>(), cost, in, out);
    }
  }
  send_event(app, "claude-result", unchanged(payload, raw));
}

void on_session_reset(AppContext& app, const Json& payload, std::string_view raw) {
  if (app.db) {
    auto db = app.db->lock();
    if (auto old = bridge_sessions::clear_claude_session_id(*db))
      log::out(fmt::format("🧹 Stale claude_session_id geloescht: {}", text::debug_optional(*old)));
  }
  send_event(app, "session-reset", unchanged(payload, raw));
}

void remove_agent(std::vector<AgentInfo>& agents, const std::string& id) {
  agents.erase(std::remove_if(agents.begin(), agents.end(), [&](const AgentInfo& a) { return a.id == id; }),
               agents.end());
}

void dispatch_event(AppContext& app, const std::string& name, const Json& payload, std::string_view raw) {
  if (name == "text") {
    send_event(app, "claude-text", unchanged(payload, raw));
  } else if (name == "ready") {
    log::out("✅ Claude Bridge bereit");
    send_event(app, "bridge-ready", "null");
    restore_mode(app);
    try {
      send_mcp_configs(app);
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ MCP-Configs senden fehlgeschlagen: {}", e.what()));
    }
  } else if (name == "result") {
    on_result(app, payload, raw);
  } else if (name == "tool-start") {
    ToolEvent t;
    try {
      t = read_tool_event(payload);
    } catch (const ProtocolError&) {
      return;
    }
    log::out(fmt::format("🔧 Tool Start: {} - {}", t.id, text::debug_optional(t.tool)));
    send_event(app, "tool-start", unchanged(payload, raw));
  } else if (name == "tool-end") {
    ToolEvent t;
    try {
      t = read_tool_event(payload);
    } catch (const ProtocolError&) {
      return;
    }
    log::out(fmt::format("✅ Tool Ende: {} - {}", t.id, t.success.value_or(true) ? "OK" : "FEHLER"));
    send_event(app, "tool-end", unchanged(payload, raw));
  } else if (name == "agent-started" || name == "subagent-start") {
    AgentEvent a;
    try {
      a = read_agent_event(payload);
    } catch (const ProtocolError&) {
      return;
    }
    log::out(fmt::format("🤖 Agent gestartet: {}", a.id));
    send_event(app, "agent-started", unchanged(payload, raw));
    auto state = app.claude->lock();
    state->agents.push_back(AgentInfo{a.id, a.type.value_or(default_agent_name()), "active", a.task.value_or(""), 0});
  } else if (name == "agent-stopped" || name == "subagent-stop") {
    AgentEvent a;
    try {
      a = read_agent_event(payload);
    } catch (const ProtocolError&) {
      return;
    }
    log::out(fmt::format("⏹️ Agent gestoppt: {}", a.id));
    send_event(app, "agent-stopped", unchanged(payload, raw));
    auto state = app.claude->lock();
    remove_agent(state->agents, a.id);
  } else if (name == "all-stopped") {
    log::out("⏹️ Alle Agents gestoppt");
    send_event(app, "all-stopped", "null");
    app.claude->lock()->agents.clear();
  } else if (name == "session-reset") {
    on_session_reset(app, payload, raw);
  } else {
    send_event(app, name, unchanged(payload, raw));
  }
}

void handle_bridge_message(AppContext& app, const BridgeMessage& m) {
  if (m.type == "response") {
    if (!m.id) return;
    log::out(fmt::format("📬 Response für {}: {}", *m.id, m.result ? "Some(" + dump(*m.result) + ")" : "None"));
    return;
  }
  if (m.type == "event" && m.event && m.payload) dispatch_event(app, *m.event, *m.payload, m.raw_payload);
}

StreamEnd read_stream(int fd, LineSplitter& lines, const auto& on_line) {
  char buf[kReadBuffer];
  bool bad_line = false;
  auto checked = [&](std::string_view line) {
    if (!line_is_utf8(line)) {
      bad_line = true;
      return false;
    }
    on_line(line);
    return true;
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StreamEnd::ReadError;
    }
    if (n == 0) {
      lines.finish(checked);
      return bad_line ? StreamEnd::InvalidUtf8 : StreamEnd::Eof;
    }
    if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), checked)) return StreamEnd::InvalidUtf8;
  }
}

void socket_reader_thread(AppContext& app, UniqueFd socket, std::uint64_t link_id, std::optional<std::uint32_t> daemon_pid) {
  pump_bridge_stream(app, socket.get());
  socket.reset();

  // Only this reader's own link is marked lost; a newer link has a reader of its own.
  bool newer = false;
  {
    auto state = app.claude->lock();
    if (auto* uds = std::get_if<UdsConnection>(&state->connection)) {
      if (uds->link_id == link_id)
        state->connection = Disconnected{};
      else
        newer = true;
    } else if (std::holds_alternative<StdioConnection>(state->connection)) {
      newer = true;
    }
  }
  if (newer) return;
  log::out("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");

  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (!bridge_threads::pause(std::chrono::seconds(attempt))) return;
    std::error_code ec;
    if (!std::filesystem::exists(app.paths.daemon_socket, ec)) continue;
    log::out(fmt::format("🔄 UDS Reconnect Versuch {}/3...", attempt));
    std::string error;
    switch (reconnect_bridge_socket(app, daemon_pid, error)) {
      case ReconnectOutcome::Connected:
        log::out("✅ UDS Reconnect erfolgreich");
        send_event(app, "bridge-ready", "null");
        return;
      case ReconnectOutcome::AlreadyConnected:
        return;
      case ReconnectOutcome::Failed:
        log::out(fmt::format("⚠️ UDS Reconnect fehlgeschlagen: {}", error));
        break;
    }
  }
  if (!bridge_disconnected(app)) return;  // someone else connected meanwhile
  log::out("❌ UDS Reconnect endgültig fehlgeschlagen");
  send_event(app, "bridge-disconnected", "null");
}

void log_pipe_lines(UniqueFd pipe, const std::string& prefix) {
  LineSplitter lines;
  read_stream(pipe.get(), lines, [&](std::string_view line) { log::out(prefix + std::string(line)); });
}

void log_daemon_output(UniqueFd pipe) { log_pipe_lines(std::move(pipe), "🔌 Daemon: "); }
void log_bridge_stderr_loop(UniqueFd pipe) { log_pipe_lines(std::move(pipe), "🔌 Bridge stderr: "); }

}  // namespace

bool line_is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == n) return true;
  // Back to the start of the character that holds the first non-ASCII byte: all before it are ASCII.
  return text::is_valid_utf8(s.substr(i));
}

void handle_bridge_line(AppContext& app, std::string_view line) {
  BridgeMessage m;
  try {
    m = parse_bridge_message(line);
  } catch (const ProtocolError& e) {
    log::out(fmt::format("⚠️ Bridge-Nachricht nicht parsbar: {} — {}", e.what(), text::cut_utf8(line, 100)));
    return;
  }
  handle_bridge_message(app, m);
}

StreamEnd pump_bridge_stream(AppContext& app, int fd) {
  LineSplitter lines;
  return read_stream(fd, lines, [&](std::string_view line) { handle_bridge_line(app, line); });
}

namespace {
// The child's output: no state change and no reconnect when it ends.
void stdio_reader_thread(AppContext& app, UniqueFd stdout_pipe) {
  pump_bridge_stream(app, stdout_pipe.get());
  stdout_pipe.reset();
  log::out("⚠️ Bridge stdout geschlossen");
}

// Runs `body` on a bridge thread of its own, which then owns `fd`.
template <class Body>
void spawn_owning(UniqueFd fd, Body body) {
  auto owned = std::make_shared<UniqueFd>(std::move(fd));
  bridge_threads::spawn([owned, body = std::move(body)] { body(std::move(*owned)); });
}
}  // namespace

void start_socket_reader(AppContext& app, UniqueFd socket, std::uint64_t link_id,
                         std::optional<std::uint32_t> daemon_pid) {
  spawn_owning(std::move(socket),
               [&app, link_id, daemon_pid](UniqueFd fd) { socket_reader_thread(app, std::move(fd), link_id, daemon_pid); });
}

void start_stdio_reader(AppContext& app, UniqueFd stdout_pipe) {
  spawn_owning(std::move(stdout_pipe), [&app](UniqueFd fd) { stdio_reader_thread(app, std::move(fd)); });
}

void start_daemon_output_log(UniqueFd pipe) { spawn_owning(std::move(pipe), log_daemon_output); }
void start_bridge_stderr_log(UniqueFd pipe) { spawn_owning(std::move(pipe), log_bridge_stderr_loop); }

}  // namespace tandrel
