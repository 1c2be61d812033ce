#include "bridge/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/conversation.h"
#include "bridge/mcp_config.h"
#include "bridge/protocol.h"
#include "bridge/session_link.h"
#include "command/emit.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The type of an agent whose start names none.
std::string default_agent_name() { return "Main"; }

constexpr std::size_t kReadBuffer = 8192;

void restore_mode(Shared<Bridge>& bridge) {
  SharedPtr<Database> store = bridge.lock()->store;
  if (!store) return;
  std::optional<std::string> mode;
  try {
    mode = store->lock()->get_setting(setting::kAgentMode.name);
  } catch (const std::exception&) {
    return;
  }
  if (!mode || *mode == setting::kAgentMode.fallback) return;
  log::out(fmt::format("🔄 Restore Agent-Modus: {}", *mode));
  try {
    send_daemon_request(bridge, daemon_request::SetMode{*mode});
  } catch (const std::exception&) {
    log::ignored("the daemon keeps its own mode when the restore cannot reach it");
  }
}

void remove_agent(std::vector<AgentInfo>& agents, const std::string& id) {
  agents.erase(std::remove_if(agents.begin(), agents.end(), [&](const AgentInfo& a) { return a.id == id; }),
               agents.end());
}

// The running answer without its text (which the caller does not need); none when none runs.
std::optional<RunningAnswer> running_answer_session(Shared<Bridge>& bridge) {
  auto state = bridge.lock();
  if (!state->answer) return std::nullopt;
  RunningAnswer session_only;
  session_only.session_id = state->answer->session_id;
  return session_only;
}

// What each kind of line does: the log line, the UI's event, the agent list, the session.
struct Dispatch {
  Shared<Bridge>& bridge;
  EventSink* events;
  void operator()(bridge_event::Response& r) const {
    log::out(fmt::format("📬 Response für {}: {}", r.id, r.result ? "Some(" + *r.result + ")" : "None"));
  }
  void operator()(bridge_event::Text& e) const {
    if (e.text) {
      auto state = bridge.lock();
      if (state->answer) state->answer->text += *e.text;
    }
    pass_on<"claude-text">(events, std::move(e.payload));
  }
  void operator()(bridge_event::Ready&) const {
    log::out("✅ Claude Bridge bereit");
    emit<"bridge-ready">(events);
    restore_mode(bridge);
    resume_waiting(bridge);
    try {
      send_mcp_configs(bridge);
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ MCP-Configs senden fehlgeschlagen: {}", e.what()));
    }
  }
  void operator()(bridge_event::Result& e) const {
    const bool ends = answer_result(bridge, e.stats, e.payload);
    pass_on<"claude-result">(events, std::move(e.payload));
    if (ends) end_answer(bridge, AnswerEnd::Result);
  }
  void operator()(bridge_event::ToolStart& e) const {
    log::out(fmt::format("🔧 Tool Start: {} - {}", e.tool.id, text::debug_optional(e.tool.tool)));
    pass_on<"tool-start">(events, std::move(e.payload));
  }
  void operator()(bridge_event::ToolEnd& e) const {
    log::out(fmt::format("✅ Tool Ende: {} - {}", e.tool.id, e.tool.success.value_or(true) ? "OK" : "FEHLER"));
    pass_on<"tool-end">(events, std::move(e.payload));
  }
  void operator()(bridge_event::AgentStarted& e) const {
    log::out(fmt::format("🤖 Agent gestartet: {}", e.agent.id));
    pass_on<"agent-started">(events, std::move(e.payload));
    {
      auto state = bridge.lock();
      state->agents.push_back(AgentInfo{e.agent.id, e.agent.type.value_or(default_agent_name()), "active",
                                        e.agent.task.value_or(""), 0});
    }
    answer_agent_started(bridge, e.agent.id);
  }
  void operator()(bridge_event::AgentStopped& e) const {
    log::out(fmt::format("⏹️ Agent gestoppt: {}", e.agent.id));
    pass_on<"agent-stopped">(events, std::move(e.payload));
    remove_agent(bridge.lock()->agents, e.agent.id);
    answer_agent_stopped(bridge);
  }
  void operator()(bridge_event::AllStopped&) const {
    log::out("⏹️ Alle Agents gestoppt");
    emit<"all-stopped">(events);
    answer_all_stopped(bridge);
  }
  void operator()(bridge_event::SessionReset& e) const {
    if (SharedPtr<Database> store = bridge.lock()->store) {
      std::optional<RunningAnswer> answer = running_answer_session(bridge);
      auto db = store->lock();
      auto session = bridge_sessions::answer_session(*db, answer);
      if (auto old = session ? bridge_sessions::clear_claude_session_id(*db, *session) : std::nullopt)
        log::out(fmt::format("🧹 Stale claude_session_id geloescht: {}", text::debug_optional(*old)));
    }
    pass_on<"session-reset">(events, std::move(e.payload));
  }
  void operator()(bridge_event::Other& e) const { pass_on_daemon_event(events, e.name, std::move(e.payload)); }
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

}  // namespace

void log_stream_lines(int fd, const std::string& prefix) {
  // Read to the end whatever comes: a closed pipe would kill the writer at its next line.
  text::LineSplitter lines = bridge_lines();
  read_stream(fd, lines, [&](std::string_view line) {
    log::out(prefix + (line_is_utf8(line) ? std::string(line) : text::to_utf8_lossy(line)));
    return true;
  });
}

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
void dispatch_fully(const Dispatch& dispatch, std::string_view line) {
  BridgeEvent event;
  try {
    event = read_bridge_event_fully(line);
  } catch (const ProtocolError& e) {
    log::out(fmt::format("⚠️ Bridge-Nachricht nicht parsbar: {} — {}", e.what(), text::cut_utf8(line, 100)));
    return;
  }
  std::visit(dispatch, event);
}

// A line straight from the stream: false when it is not valid UTF-8. A line the parser accepts
// needs no check of its own.
bool handle_stream_line(const Dispatch& dispatch, std::string_view line) {
  bool valid_json = false;
  if (auto event = read_bridge_event_quickly(line, valid_json)) {
    std::visit(dispatch, *event);
    return true;
  }
  if (!valid_json && !line_is_utf8(line)) return false;
  dispatch_fully(dispatch, line);
  return true;
}
}  // namespace

void handle_bridge_line(Shared<Bridge>& bridge, std::string_view line) {
  const Dispatch dispatch{bridge, &bridge.lock()->events};
  bool valid_json = false;
  if (auto event = read_bridge_event_quickly(line, valid_json)) {
    std::visit(dispatch, *event);
    return;
  }
  dispatch_fully(dispatch, line);
}

StreamEnd pump_bridge_stream(Shared<Bridge>& bridge, int fd) {
  const Dispatch dispatch{bridge, &bridge.lock()->events};
  text::LineSplitter lines = bridge_lines();
  return read_stream(fd, lines, [&](std::string_view line) { return handle_stream_line(dispatch, line); });
}

}  // namespace tandrel
