#include "bridge/reader.h"

#include <unistd.h>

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
#include "command/emit.h"
#include "store/database.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The type of an agent whose start names none.
std::string default_agent_name() { return "Main"; }

constexpr std::size_t kReadBuffer = 8192;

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
    send_daemon_request(app, daemon_request::SetMode{*mode});
  } catch (const std::exception&) {
    log::ignored("the daemon keeps its own mode when the restore cannot reach it");
  }
}

void remove_agent(std::vector<AgentInfo>& agents, const std::string& id) {
  agents.erase(std::remove_if(agents.begin(), agents.end(), [&](const AgentInfo& a) { return a.id == id; }),
               agents.end());
}

// The running answer without its text (which the caller does not need); none when none runs.
std::optional<RunningAnswer> running_answer_session(AppContext& app) {
  auto state = app.claude->lock();
  if (!state->answer) return std::nullopt;
  return RunningAnswer{state->answer->session_id, {}};
}

// What each kind of line does: the log line, the UI's event, the agent list, the session.
struct Dispatch {
  AppContext& app;
  void operator()(bridge_event::Response& r) const {
    log::out(fmt::format("📬 Response für {}: {}", r.id, r.result ? "Some(" + *r.result + ")" : "None"));
  }
  void operator()(bridge_event::Text& e) const {
    if (e.text) {
      auto state = app.claude->lock();
      if (state->answer) state->answer->text += *e.text;
    }
    pass_on<"claude-text">(app.events, std::move(e.payload));
  }
  void operator()(bridge_event::Ready&) const {
    log::out("✅ Claude Bridge bereit");
    emit<"bridge-ready">(app.events);
    restore_mode(app);
    try {
      send_mcp_configs(app);
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ MCP-Configs senden fehlgeschlagen: {}", e.what()));
    }
  }
  void operator()(bridge_event::Result& e) const {
    std::optional<RunningAnswer> answer = std::exchange(app.claude->lock()->answer, std::nullopt);
    if (app.db && e.stats) {
      auto db = app.db->lock();
      if (auto session = bridge_sessions::answer_session(*db, answer))
        bridge_sessions::add_result(*db, *session, e.stats->claude_session_id, e.stats->cost, e.stats->tokens_in,
                                    e.stats->tokens_out);
    }
    pass_on<"claude-result">(app.events, std::move(e.payload));
  }
  void operator()(bridge_event::ToolStart& e) const {
    log::out(fmt::format("🔧 Tool Start: {} - {}", e.tool.id, text::debug_optional(e.tool.tool)));
    pass_on<"tool-start">(app.events, std::move(e.payload));
  }
  void operator()(bridge_event::ToolEnd& e) const {
    log::out(fmt::format("✅ Tool Ende: {} - {}", e.tool.id, e.tool.success.value_or(true) ? "OK" : "FEHLER"));
    pass_on<"tool-end">(app.events, std::move(e.payload));
  }
  void operator()(bridge_event::AgentStarted& e) const {
    log::out(fmt::format("🤖 Agent gestartet: {}", e.agent.id));
    pass_on<"agent-started">(app.events, std::move(e.payload));
    auto state = app.claude->lock();
    state->agents.push_back(
        AgentInfo{e.agent.id, e.agent.type.value_or(default_agent_name()), "active", e.agent.task.value_or(""), 0});
  }
  void operator()(bridge_event::AgentStopped& e) const {
    log::out(fmt::format("⏹️ Agent gestoppt: {}", e.agent.id));
    pass_on<"agent-stopped">(app.events, std::move(e.payload));
    auto state = app.claude->lock();
    remove_agent(state->agents, e.agent.id);
  }
  void operator()(bridge_event::AllStopped&) const {
    log::out("⏹️ Alle Agents gestoppt");
    emit<"all-stopped">(app.events);
    auto state = app.claude->lock();
    state->agents.clear();
    state->answer.reset();
  }
  void operator()(bridge_event::SessionReset& e) const {
    if (app.db) {
      std::optional<RunningAnswer> answer = running_answer_session(app);
      auto db = app.db->lock();
      auto session = bridge_sessions::answer_session(*db, answer);
      if (auto old = session ? bridge_sessions::clear_claude_session_id(*db, *session) : std::nullopt)
        log::out(fmt::format("🧹 Stale claude_session_id geloescht: {}", text::debug_optional(*old)));
    }
    pass_on<"session-reset">(app.events, std::move(e.payload));
  }
  void operator()(bridge_event::Other& e) const { pass_on_daemon_event(app.events, e.name, std::move(e.payload)); }
  void operator()(bridge_event::Ignored&) const {}
};

text::LineSplitter bridge_lines() {
  return text::LineSplitter(kMaxBridgeLine, [] {
    log::out(fmt::format("⚠️ Bridge-Zeile länger als {} MiB verworfen", kMaxBridgeLine >> 20));
  });
}

// `on_line` answers false for a line that is not valid UTF-8, which ends the stream.
StreamEnd read_stream(int fd, text::LineSplitter& lines, const auto& on_line) {
  char buf[kReadBuffer];
  bool bad_line = false;
  auto checked = [&](std::string_view line) {
    if (!on_line(line)) {
      bad_line = true;
      return false;
    }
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
      if (uds->link_id == link_id) {
        state->connection = Disconnected{};
        state->answer.reset();  // no answer comes over a lost link
      } else
        newer = true;
    } else if (std::holds_alternative<StdioConnection>(state->connection)) {
      newer = true;
    }
  }
  if (newer) return;
  log::out("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");

  const auto step = app.claude->lock()->timings.reconnect_step;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (!bridge_threads::pause(attempt * step)) return;
    std::error_code ec;
    if (!std::filesystem::exists(app.paths.daemon_socket, ec)) continue;
    log::out(fmt::format("🔄 UDS Reconnect Versuch {}/3...", attempt));
    std::string error;
    switch (reconnect_bridge_socket(app, daemon_pid, error)) {
      case ReconnectOutcome::Connected:
        log::out("✅ UDS Reconnect erfolgreich");
        emit<"bridge-ready">(app.events);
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
  emit<"bridge-disconnected">(app.events);
}

void log_pipe_lines(UniqueFd pipe, const std::string& prefix) {
  text::LineSplitter lines = bridge_lines();
  read_stream(pipe.get(), lines, [&](std::string_view line) {
    if (!line_is_utf8(line)) return false;
    log::out(prefix + std::string(line));
    return true;
  });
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

namespace {
void dispatch_fully(AppContext& app, std::string_view line) {
  BridgeEvent event;
  try {
    event = read_bridge_event_fully(line);
  } catch (const ProtocolError& e) {
    log::out(fmt::format("⚠️ Bridge-Nachricht nicht parsbar: {} — {}", e.what(), text::cut_utf8(line, 100)));
    return;
  }
  std::visit(Dispatch{app}, event);
}

// A line straight from the stream: false when it is not valid UTF-8. A line the parser accepts
// needs no check of its own.
bool handle_stream_line(AppContext& app, std::string_view line) {
  bool valid_json = false;
  if (auto event = read_bridge_event_quickly(line, valid_json)) {
    std::visit(Dispatch{app}, *event);
    return true;
  }
  if (!valid_json && !line_is_utf8(line)) return false;
  dispatch_fully(app, line);
  return true;
}
}  // namespace

void handle_bridge_line(AppContext& app, std::string_view line) {
  bool valid_json = false;
  if (auto event = read_bridge_event_quickly(line, valid_json)) {
    std::visit(Dispatch{app}, *event);
    return;
  }
  dispatch_fully(app, line);
}

StreamEnd pump_bridge_stream(AppContext& app, int fd) {
  text::LineSplitter lines = bridge_lines();
  return read_stream(fd, lines, [&](std::string_view line) { return handle_stream_line(app, line); });
}

namespace {
// The child's output: no state change and no reconnect when it ends.
void stdio_reader_thread(AppContext& app, UniqueFd stdout_pipe) {
  pump_bridge_stream(app, stdout_pipe.get());
  stdout_pipe.reset();
  app.claude->lock()->answer.reset();  // the child says nothing more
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
