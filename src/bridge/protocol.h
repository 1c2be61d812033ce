#pragma once
// The records of the daemon's JSON-lines protocol and their strict readers.
// Included only by the bridge's own sources and tests (it pulls in nlohmann/json).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "command/command.h"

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

struct AgentEvent {
  std::optional<std::string> type;
  std::string id;
  std::optional<std::string> task;
  std::optional<std::int32_t> code;
};

struct ToolEvent {
  std::string id;
  std::optional<std::string> tool;
  std::optional<Json> input;
  std::optional<Json> output;
  std::optional<bool> success;
};

// Members are matched by exact name, unknown members are skipped, a top-level member given
// twice is an error (inside `payload` and `result` the last occurrence counts), and so is nesting
// deeper than 128 levels.
BridgeMessage parse_bridge_message(std::string_view line);
AgentEvent read_agent_event(const Json& payload);
// The text of the value of the top-level member `name` of a JSON object that is known to be
// valid; nothing when the member is missing or its name is written with escapes.
std::optional<std::string_view> raw_member_text(std::string_view object, std::string_view name);
ToolEvent read_tool_event(const Json& payload);

}  // namespace tandrel
