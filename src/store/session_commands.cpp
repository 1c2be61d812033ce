// Sessions: create, read, list, update, delete, resume, the active session and the statistics.
#include <fmt/format.h>

#include <algorithm>

#include "command/define.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "store/sessions.h"
#include "store/settings_keys.h"
#include "store/transaction.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {

// A title is a line of the session list, not a document: the list's title field holds as many
// (its maxlength).
constexpr std::size_t kMaxTitleChars = 200;

void check_title(std::string_view title) {
  // Characters, not bytes: "ä" is one, as in the field.
  const auto chars = std::count_if(title.begin(), title.end(), [](char c) { return (c & 0xC0) != 0x80; });
  if (static_cast<std::size_t>(chars) > kMaxTitleChars)
    throw CommandError(fmt::format("Session-Titel zu lang: {} Zeichen, höchstens {}", chars, kMaxTitleChars));
}

Session create_session(Shared<Database>& shared, std::string title, std::optional<std::string> working_dir) {
  check_title(title);
  Session s;
  s.id = text::uuid_v4();
  s.title = std::move(title);
  s.working_dir = std::move(working_dir);
  s.created_at = timefmt::now_local();
  s.updated_at = timefmt::now_local();

  auto db = shared.lock();
  // The row and the active-session setting go in together: a failure leaves neither behind.
  WriteTransaction tx(*db);
  insert_session(*db, s);
  db->set_setting(setting::kActiveSessionId.name, s.id);
  tx.commit();
  log::out(fmt::format("📝 Neue Session: {} ({})", s.title, s.id));
  return s;
}

std::optional<Session> get_session_cmd(Shared<Database>& db, std::string id) { return get_session(*db.lock(), id); }

// `offset` skips that many of the newest, so the session list can page back to the oldest.
std::vector<ListedSession> list_sessions(Shared<Database>& shared, std::optional<std::uint64_t> limit_arg,
                                         std::optional<std::string> working_dir,
                                         std::optional<std::uint64_t> offset_arg) {
  const auto limit = sql_limit(limit_arg, 50);
  const auto offset = sql_limit(offset_arg, 0);
  static const std::string select =
      "SELECT " + column_list<ListedSession>() +
      ", (SELECT COUNT(*) FROM messages WHERE messages.session_id = sessions.id) FROM sessions ";
  static const int messages_column = static_cast<int>(column_names<ListedSession>().size());
  std::vector<ListedSession> out;
  auto db = shared.lock();
  // The id breaks ties of equal times, so pages neither repeat nor skip a session.
  auto st = working_dir ? db->prepare(select + "WHERE working_dir = ?1 ORDER BY updated_at DESC, id LIMIT ?2 OFFSET ?3")
                        : db->prepare(select + "ORDER BY updated_at DESC, id LIMIT ?1 OFFSET ?2");
  if (working_dir)
    st.bind(1, *working_dir).bind(2, limit).bind(3, offset);
  else
    st.bind(1, limit).bind(2, offset);
  while (st.step()) {
    auto& s = out.emplace_back(from_row<ListedSession>(st));
    s.stored_messages = st.integer(messages_column);
  }
  return out;
}

void update_session_cmd(Shared<Database>& db, Session session) { update_session(*db.lock(), session); }

void delete_session(Shared<Database>& shared, std::string id) {
  auto db = shared.lock();
  {
    // Both deletes or neither: a failed row delete must not leave the session without its messages.
    WriteTransaction tx(*db);
    auto del_messages = db->prepare("DELETE FROM messages WHERE session_id = ?1");
    del_messages.bind(1, id).run();
    auto del_session = db->prepare("DELETE FROM sessions WHERE id = ?1");
    del_session.bind(1, id).run();
    tx.commit();
  }
  try {
    auto active = db->get_setting(setting::kActiveSessionId.name);
    if (active && *active == id) db->set_setting(setting::kActiveSessionId.name, "");
  } catch (const std::exception&) {
    log::ignored("the session is gone; a stale active id is read as no such session later");
  }
  log::out(fmt::format("🗑️ Session gelöscht: {}", id));
}

Session resume_session(Shared<Database>& shared, std::string id) {
  auto db = shared.lock();
  auto s = get_session(*db, id);
  if (!s) throw CommandError(fmt::format("Session {} nicht gefunden", id));
  db->set_setting(setting::kActiveSessionId.name, id);
  log::out(fmt::format("▶️ Session fortgesetzt: {} (claude: {})", s->title, text::debug_optional(s->claude_session_id)));
  return *s;
}

std::optional<Session> get_active_session_cmd(Shared<Database>& db) { return get_active_session(*db.lock()); }

void set_claude_session_id(Shared<Database>& shared, std::string session_id, std::string claude_session_id) {
  auto db = shared.lock();
  std::optional<Session> s;
  try {
    s = get_session(*db, session_id);
  } catch (const DbError&) {
    log::ignored("an unreadable session is treated like a missing one");
    return;
  }
  if (!s) return;
  s->claude_session_id = claude_session_id;
  update_session(*db, *s);
  log::out(fmt::format("🔗 Claude Session-ID gesetzt: {} → {}", session_id, claude_session_id));
}

void update_session_stats(Shared<Database>& shared, std::string session_id, std::int64_t token_input,
                          std::int64_t token_output, double cost_usd, std::int32_t message_count) {
  // Local time like every other writer of sessions, so ordering by the text stays right.
  auto now = timefmt::now_local();

  auto db = shared.lock();
  auto st = db->prepare(
      "UPDATE sessions SET token_input = ?1, token_output = ?2, cost_usd = ?3, "
      "message_count = ?4, updated_at = ?5 WHERE id = ?6");
  st.bind(1, token_input)
      .bind(2, token_output)
      .bind(3, cost_usd)
      .bind(4, static_cast<std::int64_t>(message_count))
      .bind(5, now)
      .bind(6, session_id);
  st.run();
}

}  // namespace

void register_session_commands(CommandTable& t) {
  define(t, "create_session", create_session, {"title", "workingDir"});
  define(t, "update_session", update_session_cmd, {"session"});
  define(t, "list_sessions", list_sessions, {"limit", "workingDir", "offset"});
  define(t, "get_session", get_session_cmd, {"id"});
  define(t, "delete_session", delete_session, {"id"});
  define(t, "resume_session", resume_session, {"id"});
  define(t, "get_active_session", get_active_session_cmd);
  define(t, "set_claude_session_id", set_claude_session_id, {"sessionId", "claudeSessionId"});
  define(t, "update_session_stats", update_session_stats,
         {"sessionId", "tokenInput", "tokenOutput", "costUsd", "messageCount"});
}

}  // namespace tandrel
