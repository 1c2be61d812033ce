#include "bridge/session_link.h"

#include "store/database.h"
#include "store/sessions.h"

namespace tandrel::bridge_sessions {

std::optional<std::string> resume_session_id(Database& db) {
  try {
    if (auto id = active_session_id(db)) {
      // Never another session's conversation: the named session's own id or none.
      auto s = get_session(db, *id);
      if (!s || !s->claude_session_id || s->claude_session_id->empty()) return std::nullopt;
      return s->claude_session_id;
    }
    auto newest = newest_active_claude_session_id(db);
    if (!newest || newest->empty()) return std::nullopt;
    return newest;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void add_result(Database& db, const std::string& claude_session_id, std::optional<double> cost,
                std::optional<std::int64_t> tokens_in, std::optional<std::int64_t> tokens_out) {
  add_result_to_active_session(db, claude_session_id, cost, tokens_in, tokens_out);
}

std::optional<std::optional<std::string>> clear_claude_session_id(Database& db) {
  std::optional<std::string> previous;
  if (!clear_active_claude_session_id(db, previous)) return std::nullopt;
  return previous;
}

}  // namespace tandrel::bridge_sessions
