#pragma once
// The local store's records: one row of sessions, messages, projects and monitor_events, and the
// database statistics. Each record is described once, next to its struct: JSON writing and reading
// come from command/record_json.h (with the store's reading rules in store/records_json.h), the row
// mappings from store/record_rows.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

constexpr auto describe(std::type_identity<Session>) {
  return record<Session>("Session", field("id", &Session::id), field("claude_session_id", &Session::claude_session_id),
                         field("title", &Session::title), field("working_dir", &Session::working_dir),
                         field("message_count", &Session::message_count), field("token_input", &Session::token_input),
                         field("token_output", &Session::token_output), field("cost_usd", &Session::cost_usd),
                         field("status", &Session::status), field("created_at", &Session::created_at),
                         field("updated_at", &Session::updated_at), field("last_message", &Session::last_message));
}

// A session as the session list answers it: the record and the number of its stored messages
// (`message_count` counts answers).
struct ListedSession : Session {
  std::int64_t stored_messages = 0;
};

constexpr auto describe(std::type_identity<ListedSession>) {
  return extend<ListedSession>("ListedSession", describe(std::type_identity<Session>{}),
                               field("stored_messages", &ListedSession::stored_messages, ""));
}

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
  return record<ChatMessage>("ChatMessage", field("id", &ChatMessage::id),
                             field("session_id", &ChatMessage::session_id), field("role", &ChatMessage::role),
                             field("content", &ChatMessage::content), field("model", &ChatMessage::model),
                             field("agent_id", &ChatMessage::agent_id), field("timestamp", &ChatMessage::timestamp));
}

// The newest messages of a session before a point: what the chat shows first, and what it puts
// above them as the user scrolls up.
struct MessagePage {
  std::vector<ChatMessage> messages;  // oldest first
  std::int64_t older = 0;             // stored messages of the session before the first of them
};

constexpr auto describe(std::type_identity<MessagePage>) {
  return record<MessagePage>("MessagePage", field("messages", &MessagePage::messages),
                             field("older", &MessagePage::older));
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

constexpr auto describe(std::type_identity<Project>) {
  return record<Project>("Project", field("id", &Project::id), field("name", &Project::name),
                         field("working_dir", &Project::working_dir), field("claude_md_path", &Project::claude_md_path),
                         field("description", &Project::description), field("last_used", &Project::last_used),
                         field("created_at", &Project::created_at), field("session_count", &Project::session_count));
}

// A project as the project list answers it: the record and the number of sessions in its
// directory (`session_count` counts switches to it).
struct ListedProject : Project {
  std::int64_t stored_sessions = 0;
};

constexpr auto describe(std::type_identity<ListedProject>) {
  return extend<ListedProject>("ListedProject", describe(std::type_identity<Project>{}),
                               field("stored_sessions", &ListedProject::stored_sessions, ""));
}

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

constexpr auto describe(std::type_identity<MonitorEvent>) {
  return record<MonitorEvent>("MonitorEvent", field("id", &MonitorEvent::id),
                              field("timestamp", &MonitorEvent::timestamp),
                              field("event_type", &MonitorEvent::event_type), field("summary", &MonitorEvent::summary),
                              field("details", &MonitorEvent::details), field("agent_id", &MonitorEvent::agent_id),
                              field("session_id", &MonitorEvent::session_id),
                              field("duration_ms", &MonitorEvent::duration_ms), field("error", &MonitorEvent::error));
}

struct DbStats {
  std::uint64_t permissions = 0;
  std::uint64_t audit_entries = 0;
  std::uint64_t memory_entries = 0;
  std::uint64_t patterns = 0;
  std::uint64_t db_size_kb = 0;
};

constexpr auto describe(std::type_identity<DbStats>) {
  return record<DbStats>("DbStats", field("permissions", &DbStats::permissions),
                         field("audit_entries", &DbStats::audit_entries),
                         field("memory_entries", &DbStats::memory_entries), field("patterns", &DbStats::patterns),
                         field("db_size_kb", &DbStats::db_size_kb));
}

}  // namespace tandrel
