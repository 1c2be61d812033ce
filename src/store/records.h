#pragma once
// The local store's records: one row of sessions, messages, projects and monitor_events, and the
// database statistics. JSON writing is declared here (json_fwd only); reading lives in
// store/records_json.h, and the row mappings in store/rows.h.
#include <cstdint>
#include <optional>
#include <string>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

struct Session {
  std::string id;
  std::optional<std::string> claude_session_id;
  std::string title;
  std::optional<std::string> working_dir;
  std::int64_t message_count = 0;
  std::int64_t token_input = 0;
  std::int64_t token_output = 0;
  double cost_usd = 0.0;
  std::string status = "active";
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_message;
};

struct ChatMessage {
  std::string id;
  std::string session_id;
  std::string role;
  std::string content;
  std::optional<std::string> model;
  std::optional<std::string> agent_id;
  std::string timestamp;
};

constexpr auto describe(std::type_identity<ChatMessage>) {
  return record<ChatMessage>("ChatMessage", field("id", &ChatMessage::id), field("session_id", &ChatMessage::session_id),
                             field("role", &ChatMessage::role), field("content", &ChatMessage::content),
                             field("model", &ChatMessage::model), field("agent_id", &ChatMessage::agent_id),
                             field("timestamp", &ChatMessage::timestamp));
}

struct Project {
  std::string id;
  std::string name;
  std::string working_dir;
  std::optional<std::string> claude_md_path;
  std::optional<std::string> description;
  std::string last_used;
  std::string created_at;
  std::int64_t session_count = 0;
};

struct MonitorEvent {
  std::string id;
  std::string timestamp;
  std::string event_type;
  std::string summary;
  std::optional<std::string> details;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> error;
};

struct DbStats {
  std::uint64_t permissions = 0;
  std::uint64_t audit_entries = 0;
  std::uint64_t memory_entries = 0;
  std::uint64_t patterns = 0;
  std::uint64_t db_size_kb = 0;
};

// Every field in declaration order, absent optionals as null.
void to_json(Json& j, const Session& s);
void to_json(Json& j, const ChatMessage& m);
void to_json(Json& j, const Project& p);
void to_json(Json& j, const MonitorEvent& e);
void to_json(Json& j, const DbStats& s);

}  // namespace tandrel
