/*
 * Ties the stored sessions to the Claude sessions behind them: it picks the id to resume with,
 * finds the session an answer belongs to, and records or clears the link when a result or a reset
 * comes. Nothing is kept here between calls; all state is in the database passed in.
 */
#include "bridge/session_link.h"

#include "store/database.h"
#include "store/sessions.h"
#include "util/log.h"

namespace tandrel::bridge_sessions {

namespace {
// An unknown session, a missing id and an empty id all become nothing, so callers have one case to
// test.
std::optional<std::string> own_claude_session_id(Database& db, const std::string& id) {
  auto s = get_session(db, id);
  if (!s || !s->claude_session_id || s->claude_session_id->empty()) return std::nullopt;
  return s->claude_session_id;
}
}  // namespace

std::optional<std::string> resume_session_id(Database& db, const std::optional<std::string>& session_id) {
  try {
    // A named session decides alone: if it has no Claude id the answer is nothing, even when the
    // active session has one. Likewise the newest id is asked for only when no session is active.
    if (session_id) return own_claude_session_id(db, *session_id);
    if (auto id = active_session_id(db)) return own_claude_session_id(db, *id);
    auto newest = newest_active_claude_session_id(db);
    if (!newest || newest->empty()) return std::nullopt;
    return newest;
  } catch (const std::exception&) {
    log::ignored("an unreadable session is asked without a resume id");
    return std::nullopt;
  }
}

std::optional<std::string> answer_session(Database& db, const std::optional<RunningAnswer>& answer) {
  // A running answer stays with its own session, whichever one is active now.
  if (answer) return answer->session_id;
  return active_session_id(db);
}

void add_result(Database& db, const std::string& session_id, const std::string& claude_session_id,
                std::optional<double> cost, std::optional<std::int64_t> tokens_in,
                std::optional<std::int64_t> tokens_out) {
  if (!add_result_to_session(db, session_id, claude_session_id, cost, tokens_in, tokens_out)) return;
  // The session goes on with the Claude session the daemon answered in, also a new one.
  try {
    auto s = get_session(db, session_id);
    // A session without any id compares unequal here, so its first Claude id is stored too.
    if (!s || claude_session_id.empty() || s->claude_session_id == claude_session_id) return;
    s->claude_session_id = claude_session_id;
    update_session(db, *s);
  } catch (const std::exception&) {
    log::ignored("the session keeps the Claude session id it had");
  }
}

// The outer optional is empty when the store's function reports false; the inner one is the
// previous id, empty if there was none.
std::optional<std::optional<std::string>> clear_claude_session_id(Database& db, const std::string& session_id) {
  std::optional<std::string> previous;
  if (!tandrel::clear_claude_session_id(db, session_id, previous)) return std::nullopt;
  return previous;
}

}  // namespace tandrel::bridge_sessions
