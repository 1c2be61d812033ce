/*
 * Cuts a file descriptor's bytes into lines and turns each line into a typed event, which Dispatch
 * logs, hands to the UI's event sink and reports to the listener. The quick reading gets each line
 * first, and the full one takes it only when the quick one answers nothing. The line splitter and
 * the dispatcher live on the stack of the running call, so the listener and its sink are the only
 * state shared between lines.
 */
#include "bridge/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "bridge/protocol.h"
#include "bridge/state.h"
#include "command/emit.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The type of an agent whose start names none.
std::string default_agent_name() { return "Main"; }

constexpr std::size_t kReadBuffer = 8192;

// What each kind of line does: the log line, the UI's event, and the listener's part.
struct Dispatch {
  DaemonListener& listener;
  // The handlers take the event by mutable reference so that they can move its payload out; an
  // event is visited once and is spent afterwards.
  void operator()(bridge_event::Response& r) const {
    log::out(fmt::format("📬 Response für {}: {}", r.id, r.result ? "Some(" + *r.result + ")" : "None"));
  }
  void operator()(bridge_event::Text& e) const {
    // A payload whose "text" is missing or not a string still goes to the UI; only the listener
    // hears nothing.
    if (e.text) listener.answer_text(*e.text);
    pass_on<"claude-text">(&listener.events, std::move(e.payload));
  }
  void operator()(bridge_event::Ready&) const {
    log::out("✅ Claude Bridge bereit");
    emit<"bridge-ready">(&listener.events);
    listener.daemon_ready();
  }
  void operator()(bridge_event::Result& e) const {
    // The listener must see the payload before the next line moves it away, so its wish to end the
    // answer is kept in `ends` until the result has gone on.
    const bool ends = listener.answer_result(e.stats, e.payload);
    pass_on<"claude-result">(&listener.events, std::move(e.payload));
    if (ends) listener.end_with_result();
  }
  void operator()(bridge_event::ToolStart& e) const {
    log::out(fmt::format("🔧 Tool Start: {} - {}", e.tool.id, text::debug_optional(e.tool.tool)));
    pass_on<"tool-start">(&listener.events, std::move(e.payload));
  }
  void operator()(bridge_event::ToolEnd& e) const {
    // Only an explicit false is logged as a failure; a tool end without `success` counts as OK.
    log::out(fmt::format("✅ Tool Ende: {} - {}", e.tool.id, e.tool.success.value_or(true) ? "OK" : "FEHLER"));
    pass_on<"tool-end">(&listener.events, std::move(e.payload));
  }
  void operator()(bridge_event::AgentStarted& e) const {
    log::out(fmt::format("🤖 Agent gestartet: {}", e.agent.id));
    pass_on<"agent-started">(&listener.events, std::move(e.payload));
    listener.agent_started(AgentInfo{e.agent.id, e.agent.type.value_or(default_agent_name()), "active",
                                     e.agent.task.value_or(""), 0});
  }
  void operator()(bridge_event::AgentStopped& e) const {
    log::out(fmt::format("⏹️ Agent gestoppt: {}", e.agent.id));
    pass_on<"agent-stopped">(&listener.events, std::move(e.payload));
    listener.agent_stopped(e.agent.id);
  }
  void operator()(bridge_event::AllStopped&) const {
    log::out("⏹️ Alle Agents gestoppt");
    emit<"all-stopped">(&listener.events);
    listener.all_stopped();
  }
  void operator()(bridge_event::SessionReset& e) const {
    listener.session_reset();
    pass_on<"session-reset">(&listener.events, std::move(e.payload));
  }
  void operator()(bridge_event::Other& e) const {
    pass_on_daemon_event(&listener.events, e.name, std::move(e.payload));
  }
  void operator()(bridge_event::Ignored&) const {}
};

text::LineSplitter bridge_lines() {
  return text::LineSplitter(kMaxBridgeLine, [] {
    // The shift turns bytes into MiB: 67108864 >> 20 is 64.
    log::out(fmt::format("⚠️ Bridge-Zeile länger als {} MiB verworfen", kMaxBridgeLine >> 20));
  });
}

// `on_line` answers false for a line that is not valid UTF-8, which ends the stream.
StreamEnd read_stream(int fd, text::LineSplitter& lines, const auto& on_line) {
  char buf[kReadBuffer];
  bool bad_line = false;
  // Remembers a refused line in `bad_line`, because the end-of-stream branch does not look at what
  // finish() returns.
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
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return StreamEnd::ReadError;
    }
    if (n == 0) {
      // The last line may lack a line feed and is handed over only here, so it can still turn the
      // end into InvalidUtf8.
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
    // True even for a repaired line, so bad UTF-8 does not stop the reading.
    return true;
  });
}

bool line_is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    // Copied with memcpy because the text may not be aligned for a 64-bit read. The mask tests the
    // top bit of all eight bytes at once, which is set only in non-ASCII ones. For ten ASCII
    // letters followed by "ä" (12 bytes), the first word passes, the byte loop stops at 10, and
    // only the last two bytes get the full check.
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
  // Outside the try block, so that only a failed reading is logged as unparsable, not an error
  // from a handler.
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
  // A line that is broken JSON but valid UTF-8 goes on to the full reading, which logs it, and the
  // stream continues.
  if (!valid_json && !line_is_utf8(line)) return false;
  dispatch_fully(dispatch, line);
  return true;
}
}  // namespace

// Reads in the same two steps as handle_stream_line, but has no stream to end and so makes no
// UTF-8 check.
void handle_bridge_line(DaemonListener& listener, std::string_view line) {
  const Dispatch dispatch{listener};
  bool valid_json = false;
  if (auto event = read_bridge_event_quickly(line, valid_json)) {
    std::visit(dispatch, *event);
    return;
  }
  dispatch_fully(dispatch, line);
}

StreamEnd pump_bridge_stream(DaemonListener& listener, int fd) {
  const Dispatch dispatch{listener};
  // One splitter serves the whole stream, since a line can span several reads.
  text::LineSplitter lines = bridge_lines();
  return read_stream(fd, lines, [&](std::string_view line) { return handle_stream_line(dispatch, line); });
}

}  // namespace tandrel
