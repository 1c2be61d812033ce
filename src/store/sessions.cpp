#include "store/sessions.h"

#include <limits>
#include <string>

#include "store/database.h"
#include "store/record_rows.h"
#include "store/settings_keys.h"
#include "util/log.h"
#include "util/time.h"

namespace tandrel {

std::optional<Session> get_session(Database& db, std::string_view id) {
  static const std::string sql = "SELECT " + column_list<Session>() + " FROM sessions WHERE id = ?1";
  auto st = db.prepare(sql);
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return from_row<Session>(st);
}

void update_session(Database& db, const Session& s) {
  auto st = db.prepare(
      "UPDATE sessions SET claude_session_id = ?2, title = ?3, message_count = ?4, token_input = ?5, "
      "token_output = ?6, cost_usd = ?7, status = ?8, updated_at = ?9, last_message = ?10 WHERE id = ?1");
  st.bind(1, s.id)
      .bind(2, s.claude_session_id)
      .bind(3, s.title)
      .bind(4, s.message_count)
      .bind(5, s.token_input)
      .bind(6, s.token_output)
      .bind(7, s.cost_usd)
      .bind(8, s.status)
      .bind(9, timefmt::now_local())
      .bind(10, s.last_message);
  st.run();
}

void insert_session(Database& db, const Session& s) {
  static const std::string sql =
      "INSERT INTO sessions (" + column_list<Session>() + ") VALUES (" + placeholders<Session>() + ")";
  auto st = db.prepare(sql);
  bind_record(st, s).run();
}

std::optional<std::string> active_session_id(Database& db) noexcept {
  try {
    auto id = db.get_setting(setting::kActiveSessionId.name);
    if (!id || id->empty()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    log::ignored("an unreadable active session setting means no session is active");
    return std::nullopt;
  }
}

std::optional<Session> get_active_session(Database& db) {
  auto id = active_session_id(db);
  if (!id) return std::nullopt;
  return get_session(db, *id);
}

namespace {
// Counts reported by the daemon can be arbitrarily large; the totals stop at the type's limit.
template <class T, class U>
T saturating_add(T a, U b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}
}  // namespace

bool add_result_to_session(Database& db, std::string_view id, const std::string& claude_session_id,
                           std::optional<double> cost, std::optional<std::int64_t> tokens_in,
                           std::optional<std::int64_t> tokens_out) noexcept {
  try {
    auto s = get_session(db, id);
    if (!s) return false;
    if (!s->claude_session_id) s->claude_session_id = claude_session_id;
    s->message_count = saturating_add(s->message_count, 1);
    if (cost) s->cost_usd += *cost;
    if (tokens_in) s->token_input = saturating_add(s->token_input, *tokens_in);
    if (tokens_out) s->token_output = saturating_add(s->token_output, *tokens_out);
    update_session(db, *s);
    return true;
  } catch (const std::exception&) {
    log::ignored("a session whose totals cannot be written keeps its old ones; the caller hears false");
    return false;
  }
}

bool clear_claude_session_id(Database& db, std::string_view id, std::optional<std::string>& previous) noexcept {
  std::optional<Session> s;
  try {
    s = get_session(db, id);
  } catch (const std::exception&) {
    log::ignored("an unreadable session is treated like a missing one");
    return false;
  }
  if (!s) return false;
  previous = s->claude_session_id;
  s->claude_session_id.reset();
  try {
    update_session(db, *s);
  } catch (const std::exception&) {
    log::ignored("the reset is best effort; the caller reports the session it found");
  }
  return true;
}

std::optional<std::string> newest_active_claude_session_id(Database& db) noexcept {
  try {
    static const std::string sql =
        "SELECT " + column_list<Session>() + " FROM sessions WHERE status = 'active' ORDER BY updated_at DESC LIMIT 1";
    auto st = db.prepare(sql);
    if (!st.step()) return std::nullopt;
    return from_row<Session>(st).claude_session_id;
  } catch (const std::exception&) {
    log::ignored("an unreadable sessions table has no active Claude session to offer");
    return std::nullopt;
  }
}

void save_message(Database& db, const ChatMessage& m) {
  static const std::string sql = "INSERT OR REPLACE INTO messages (" + column_list<ChatMessage>() + ") VALUES (" +
                                 placeholders<ChatMessage>() + ")";
  bind_record(db.cached(sql), m).run();
}

}  // namespace tandrel
