#pragma once
// What the bridge reads and changes of the stored sessions: the Claude session id to resume,
// the statistics a result adds, and the reset of a stale Claude session id. Each answer belongs
// to the session its question was asked in, whichever session is active when it ends.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/state.h"

namespace tandrel {

class Database;

namespace bridge_sessions {

// The Claude session id to resume for a message of the session `session_id` (the caller holds
// the Database lock): that session's own id, never another's. Without a session: the one of the
// session named by `setting::kActiveSessionId`; only when that setting names no session (absent or
// empty), the one of the most recently updated active session. Nothing on any failure.
std::optional<std::string> resume_session_id(Database& db, const std::optional<std::string>& session_id);

// The session a result or reset of the daemon concerns: the one the running answer was asked
// in; with no answer on record (asked before this run of the application), the active one.
std::optional<std::string> answer_session(Database& db, const std::optional<RunningAnswer>& answer);

// A result of the daemon for the session `session_id`: counts one more message, adds cost and
// tokens, and takes the Claude session id it names (the next question resumes that one).
// Failures are ignored.
void add_result(Database& db, const std::string& session_id, const std::string& claude_session_id,
                std::optional<double> cost, std::optional<std::int64_t> tokens_in,
                std::optional<std::int64_t> tokens_out);

// Clears the Claude session id of the session `session_id`. Answers the old value (None inside)
// when the record was written, nothing when there is no such session or it could not be read.
std::optional<std::optional<std::string>> clear_claude_session_id(Database& db, const std::string& session_id);

}  // namespace bridge_sessions
}  // namespace tandrel
