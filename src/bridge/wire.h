#pragma once
// Writing requests to the daemon: one numbered, compact JSON object per line.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/state.h"

namespace tandrel {

// Writes `line` and a line feed to `link` within `deadline` (the caller holds the bridge's lock).
// Throws CommandError: "Bridge nicht verbunden", or the system's error text.
void write_bridge_line(BridgeConnection& link, std::string_view line, std::chrono::milliseconds deadline);

// The requests, one kind each. A request line is one compact JSON object whose members come
// out sorted by name: "command", "id" and the kind's own members.
namespace daemon_request {
// `context` and `resume_session_id` go along only when not empty.
struct Message {
  std::string message;
  std::optional<std::string> context;
  std::optional<std::string> resume_session_id;
};
struct SetMode {
  std::string mode;
};
struct SetModel {
  std::string model;
};
struct SetContext {
  std::string context;
};
struct Stop {};  // carries an empty "message"
struct SetMcpServers {
  std::string servers_json;  // the `mcpServers` object as compact JSON text
};
// An absent endpoint or model goes as null.
struct SetOllamaConfig {
  std::optional<std::string> endpoint;
  std::optional<std::string> model;
};
struct LocalQuery {
  std::string message;
};
}  // namespace daemon_request

// The line of each request kind for the request id `id`.
std::string request_line(const daemon_request::Message& r, const std::string& id);
std::string request_line(const daemon_request::SetMode& r, const std::string& id);
std::string request_line(const daemon_request::SetModel& r, const std::string& id);
std::string request_line(const daemon_request::SetContext& r, const std::string& id);
std::string request_line(const daemon_request::Stop& r, const std::string& id);
std::string request_line(const daemon_request::SetMcpServers& r, const std::string& id);
std::string request_line(const daemon_request::SetOllamaConfig& r, const std::string& id);
std::string request_line(const daemon_request::LocalQuery& r, const std::string& id);

}  // namespace tandrel
