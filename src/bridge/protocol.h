#pragma once
// The records of the daemon's JSON-lines protocol, their strict readers, and the typed event
// each incoming line is read into once.
// Included only by the bridge's own sources and tests (it pulls in nlohmann/json).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

// A line or payload that does not read as the expected record; what() is the reader's reason.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One incoming line.
struct BridgeMessage {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> event;
  std::optional<Json> payload;  // null counts as absent
  std::optional<Json> result;   // null counts as absent
  std::optional<std::string> error;
  // The payload's text exactly as it stands in the line (empty when it has none); valid as long
  // as the line it was read from.
  std::string_view raw_payload;
};

constexpr auto describe(std::type_identity<BridgeMessage>) {
  return record<BridgeMessage>("BridgeMessage", field("type", &BridgeMessage::type), field("id", &BridgeMessage::id),
                               field("event", &BridgeMessage::event), field("payload", &BridgeMessage::payload),
                               field("result", &BridgeMessage::result), field("error", &BridgeMessage::error));
}

struct AgentEvent {
  std::optional<std::string> type;
  std::string id;
  std::optional<std::string> task;
  std::optional<std::int32_t> code;
};

constexpr auto describe(std::type_identity<AgentEvent>) {
  return record<AgentEvent>("AgentEvent", field("type", &AgentEvent::type), field("id", &AgentEvent::id),
                            field("task", &AgentEvent::task), field("code", &AgentEvent::code));
}

struct ToolEvent {
  std::string id;
  std::optional<std::string> tool;
  std::optional<Json> input;
  std::optional<Json> output;
  std::optional<bool> success;
};

constexpr auto describe(std::type_identity<ToolEvent>) {
  return record<ToolEvent>("ToolEvent", field("id", &ToolEvent::id), field("tool", &ToolEvent::tool),
                           field("input", &ToolEvent::input), field("output", &ToolEvent::output),
                           field("success", &ToolEvent::success));
}

// The protocol's reading rules, driven by the record descriptions: members are matched by exact
// name, unknown members are skipped, a required member must be there, an optional one may be
// absent or null. A top-level member given twice is an error (inside `payload` and `result` the
// last occurrence counts), and so is nesting deeper than 128 levels.
BridgeMessage parse_bridge_message(std::string_view line);
AgentEvent read_agent_event(const Json& payload);
ToolEvent read_tool_event(const Json& payload);

// The text of the value of the top-level member `name` of a JSON object that is known to be
// valid; nothing when the member is missing or its name is written with escapes.
std::optional<std::string_view> raw_member_text(std::string_view object, std::string_view name);

// What a result adds to the active session's statistics.
struct ResultStats {
  std::string claude_session_id;
  std::optional<double> cost;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
};

// One alternative per kind of incoming line. `payload` is the event's payload text exactly as
// the daemon sent it, for events that pass it on to the UI unchanged.
namespace bridge_event {
struct Response {
  std::string id;
  std::optional<std::string> result;  // compact JSON text; nothing when absent or null
};
struct Text {
  std::string payload;
  std::optional<std::string> text;  // the payload's "text" member, when it is a string
};
struct Ready {};
struct Result {
  std::optional<ResultStats> stats;  // when the payload names a Claude session
  std::string payload;
};
struct ToolStart {
  ToolEvent tool;
  std::string payload;
};
struct ToolEnd {
  ToolEvent tool;
  std::string payload;
};
struct AgentStarted {
  AgentEvent agent;  // "agent-started" and "subagent-start"
  std::string payload;
};
struct AgentStopped {
  AgentEvent agent;  // "agent-stopped" and "subagent-stop"
  std::string payload;
};
struct AllStopped {};
struct SessionReset {
  std::string payload;
};
// Any other event: passed on under its own name.
struct Other {
  std::string name;
  std::string payload;
};
// Nothing to do: a response without id, an event without payload, another message type, or a
// tool or agent event whose payload does not read.
struct Ignored {};
}  // namespace bridge_event

using BridgeEvent =
    std::variant<bridge_event::Response, bridge_event::Text, bridge_event::Ready, bridge_event::Result,
                 bridge_event::ToolStart, bridge_event::ToolEnd, bridge_event::AgentStarted, bridge_event::AgentStopped,
                 bridge_event::AllStopped, bridge_event::SessionReset, bridge_event::Other, bridge_event::Ignored>;

// Reads one line into its event. Throws ProtocolError when the line is not a BridgeMessage.
BridgeEvent read_bridge_event(std::string_view line);

// The two ways read_bridge_event reads a line. The quick one validates the line in one pass and
// builds no tree: it reads the event lines the reader sees all the time and answers nothing for
// any other line (a response, a line that breaks a rule, ...), which the full reading then takes.
// `valid_json` tells whether the line passed the parser, which checks every string for UTF-8:
// such a line is valid UTF-8. Tool events read this way leave `input` and `output` empty: they
// stay in the payload text.
std::optional<BridgeEvent> read_bridge_event_quickly(std::string_view line, bool& valid_json);
// Through the whole line's tree; throws ProtocolError.
BridgeEvent read_bridge_event_fully(std::string_view line);

}  // namespace tandrel
