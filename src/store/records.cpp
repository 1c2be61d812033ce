#include <fmt/format.h>

#include "store/records_json.h"
#include "store/rows.h"

namespace tandrel {

// --- JSON out ---

void to_json(Json& j, const Session& s) {
  j = Json::object();
  j["id"] = s.id;
  j["claude_session_id"] = json_or_null(s.claude_session_id);
  j["title"] = s.title;
  j["working_dir"] = json_or_null(s.working_dir);
  j["message_count"] = s.message_count;
  j["token_input"] = s.token_input;
  j["token_output"] = s.token_output;
  j["cost_usd"] = s.cost_usd;
  j["status"] = s.status;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  j["last_message"] = json_or_null(s.last_message);
}

void to_json(Json& j, const ChatMessage& m) {
  j = Json::object();
  j["id"] = m.id;
  j["session_id"] = m.session_id;
  j["role"] = m.role;
  j["content"] = m.content;
  j["model"] = json_or_null(m.model);
  j["agent_id"] = json_or_null(m.agent_id);
  j["timestamp"] = m.timestamp;
}

void to_json(Json& j, const Project& p) {
  j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["working_dir"] = p.working_dir;
  j["claude_md_path"] = json_or_null(p.claude_md_path);
  j["description"] = json_or_null(p.description);
  j["last_used"] = p.last_used;
  j["created_at"] = p.created_at;
  j["session_count"] = p.session_count;
}

void to_json(Json& j, const MonitorEvent& e) {
  j = Json::object();
  j["id"] = e.id;
  j["timestamp"] = e.timestamp;
  j["event_type"] = e.event_type;
  j["summary"] = e.summary;
  j["details"] = json_or_null(e.details);
  j["agent_id"] = json_or_null(e.agent_id);
  j["session_id"] = json_or_null(e.session_id);
  j["duration_ms"] = json_or_null(e.duration_ms);
  j["error"] = json_or_null(e.error);
}

void to_json(Json& j, const DbStats& s) {
  j = Json::object();
  j["permissions"] = s.permissions;
  j["audit_entries"] = s.audit_entries;
  j["memory_entries"] = s.memory_entries;
  j["patterns"] = s.patterns;
  j["db_size_kb"] = s.db_size_kb;
}

// --- rows ---

Session session_from_row(const Statement& st) {
  Session s;
  s.id = st.text(0);
  s.claude_session_id = st.opt_text(1);
  s.title = st.text(2);
  s.working_dir = st.opt_text(3);
  s.message_count = st.integer(4);
  s.token_input = st.integer(5);
  s.token_output = st.integer(6);
  s.cost_usd = st.real(7);
  s.status = st.text(8);
  s.created_at = st.text(9);
  s.updated_at = st.text(10);
  s.last_message = st.opt_text(11);
  return s;
}

ChatMessage chat_message_from_row(const Statement& st) {
  ChatMessage m;
  m.id = st.text(0);
  m.session_id = st.text(1);
  m.role = st.text(2);
  m.content = st.text(3);
  m.model = st.opt_text(4);
  m.agent_id = st.opt_text(5);
  m.timestamp = st.text(6);
  return m;
}

Project project_from_row(const Statement& st) {
  Project p;
  p.id = st.text(0);
  p.name = st.text(1);
  p.working_dir = st.text(2);
  p.claude_md_path = st.opt_text(3);
  p.description = st.opt_text(4);
  p.last_used = st.text(5);
  p.created_at = st.text(6);
  p.session_count = st.integer(7);
  return p;
}

MonitorEvent monitor_event_from_row(const Statement& st) {
  MonitorEvent e;
  e.id = st.text(0);
  e.timestamp = st.text(1);
  e.event_type = st.text(2);
  e.summary = st.text(3);
  e.details = st.opt_text(4);
  e.agent_id = st.opt_text(5);
  e.session_id = st.opt_text(6);
  e.duration_ms = st.opt_integer(7);
  e.error = st.opt_text(8);
  return e;
}

// --- JSON in ---

namespace jsonread {
namespace {

// Reads the record's fields either by name from an object or by position from an array.
class FieldSource {
 public:
  FieldSource(const Json& v, const char* type_name, std::size_t field_count, bool allow_array) : v_(v) {
    if (v.is_object()) return;
    if (allow_array && v.is_array()) {
      if (v.size() != field_count)
        throw JsonTypeError(fmt::format("ungültige Länge {}, erwartet {} with {} elements", v.size(), type_name,
                                        field_count));
      return;
    }
    mismatch(v, type_name);
  }

  template <class T>
  T next(const char* name) {
    std::size_t idx = index_++;
    if (v_.is_object()) return field<T>(v_, name);
    try {
      return read<T>(v_[idx]);
    } catch (const JsonTypeError& e) {
      throw JsonTypeError(std::string("Feld `") + name + "`: " + e.what());
    }
  }

 private:
  const Json& v_;
  std::size_t index_ = 0;
};

using OptText = std::optional<std::string>;

}  // namespace

Session Reader<Session>::read(const Json& v) {
  FieldSource f(v, "struct Session", 12, false);
  Session s;
  s.id = f.next<std::string>("id");
  s.claude_session_id = f.next<OptText>("claude_session_id");
  s.title = f.next<std::string>("title");
  s.working_dir = f.next<OptText>("working_dir");
  s.message_count = f.next<std::int64_t>("message_count");
  s.token_input = f.next<std::int64_t>("token_input");
  s.token_output = f.next<std::int64_t>("token_output");
  s.cost_usd = f.next<double>("cost_usd");
  s.status = f.next<std::string>("status");
  s.created_at = f.next<std::string>("created_at");
  s.updated_at = f.next<std::string>("updated_at");
  s.last_message = f.next<OptText>("last_message");
  return s;
}

ChatMessage Reader<ChatMessage>::read(const Json& v) {
  FieldSource f(v, "struct ChatMessage", 7, false);
  ChatMessage m;
  m.id = f.next<std::string>("id");
  m.session_id = f.next<std::string>("session_id");
  m.role = f.next<std::string>("role");
  m.content = f.next<std::string>("content");
  m.model = f.next<OptText>("model");
  m.agent_id = f.next<OptText>("agent_id");
  m.timestamp = f.next<std::string>("timestamp");
  return m;
}

Project Reader<Project>::read(const Json& v) {
  FieldSource f(v, "struct Project", 8, true);
  Project p;
  p.id = f.next<std::string>("id");
  p.name = f.next<std::string>("name");
  p.working_dir = f.next<std::string>("working_dir");
  p.claude_md_path = f.next<OptText>("claude_md_path");
  p.description = f.next<OptText>("description");
  p.last_used = f.next<std::string>("last_used");
  p.created_at = f.next<std::string>("created_at");
  p.session_count = f.next<std::int64_t>("session_count");
  return p;
}

MonitorEvent Reader<MonitorEvent>::read(const Json& v) {
  FieldSource f(v, "struct MonitorEvent", 9, true);
  MonitorEvent e;
  e.id = f.next<std::string>("id");
  e.timestamp = f.next<std::string>("timestamp");
  e.event_type = f.next<std::string>("event_type");
  e.summary = f.next<std::string>("summary");
  e.details = f.next<OptText>("details");
  e.agent_id = f.next<OptText>("agent_id");
  e.session_id = f.next<OptText>("session_id");
  e.duration_ms = f.next<std::optional<std::int64_t>>("duration_ms");
  e.error = f.next<OptText>("error");
  return e;
}

}  // namespace jsonread
}  // namespace tandrel
