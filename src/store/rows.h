#pragma once
// Row mappings: the columns of each record, read by position in declaration order. A NULL in a
// required column or a value of another storage class throws DbError (the strict readers).
#include "store/database.h"
#include "store/records.h"

namespace tandrel {

// Column lists in record order, for SELECTs that feed the mappings below.
inline constexpr const char* kSessionColumns =
    "id, claude_session_id, title, working_dir, message_count, token_input, token_output, cost_usd, status, "
    "created_at, updated_at, last_message";
inline constexpr const char* kMessageColumns = "id, session_id, role, content, model, agent_id, timestamp";
inline constexpr const char* kProjectColumns =
    "id, name, working_dir, claude_md_path, description, last_used, created_at, session_count";
inline constexpr const char* kMonitorColumns =
    "id, timestamp, event_type, summary, details, agent_id, session_id, duration_ms, error";

Session session_from_row(const Statement& st);
ChatMessage chat_message_from_row(const Statement& st);
Project project_from_row(const Statement& st);
MonitorEvent monitor_event_from_row(const Statement& st);

}  // namespace tandrel
