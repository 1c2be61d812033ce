#pragma once
// What the bridge reads and changes of the stored sessions: the Claude session id to resume,
// the statistics a result adds, and the reset of a stale Claude session id.
#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

class Database;

namespace bridge_sessions {

// The Claude session id to resume (the caller holds the Database lock): the one of the session
// named by "active_session_id"; only when that setting names no session (absent or empty), the
// one of the most recently updated active session. Nothing on any failure.
std::optional<std::string> resume_session_id(Database& db);

// A result of the daemon for the active session: fills in its Claude session id when it has
// none, counts one more message and adds cost and tokens. Failures are ignored.
void add_result(Database& db, const std::string& claude_session_id, std::optional<double> cost,
                std::optional<std::int64_t> tokens_in, std::optional<std::int64_t> tokens_out);

// Clears the active session's Claude session id. Answers the old value (None inside) when the
// record was written, nothing when there is no active session or it could not be read.
std::optional<std::optional<std::string>> clear_claude_session_id(Database& db);

}  // namespace bridge_sessions
}  // namespace tandrel
