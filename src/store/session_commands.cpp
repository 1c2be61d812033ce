// Sessions: create, read, list, update, delete, resume, the active session and the statistics.
#include <fmt/format.h>

#include "command/args.h"
#include "command/context.h"
#include "store/command_groups.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/records_json.h"
#include "store/rows.h"
#include "store/sessions.h"
#include "store/transaction.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {

Json create_session(AppContext& app, Args& a) {
  auto title = a.get<std::string>("title");
  auto working_dir = a.get_opt<std::string>("workingDir");

  Session s;
  s.id = text::uuid_v4();
  s.title = std::move(title);
  s.working_dir = std::move(working_dir);
  s.created_at = timefmt::now_local();
  s.updated_at = timefmt::now_local();

  auto db = app.db->lock();
  // The row and the active-session setting go in together: a failure leaves neither behind.
  WriteTransaction tx(*db);
  insert_session(*db, s);
  db->set_setting("active_session_id", s.id);
  tx.commit();
  log::out(fmt::format("📝 Neue Session: {} ({})", s.title, s.id));
  return s;
}

Json get_session_cmd(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");
  auto db = app.db->lock();
  auto s = get_session(*db, id);
  return s ? Json(*s) : Json(nullptr);
}

Json list_sessions(AppContext& app, Args& a) {
  auto limit = sql_limit(a.get_opt<std::uint64_t>("limit"), 50);
  auto working_dir = a.get_opt<std::string>("workingDir");

  Json out = Json::array();
  auto db = app.db->lock();
  std::string select = std::string("SELECT ") + kSessionColumns + " FROM sessions ";
  if (working_dir) {
    auto st = db->prepare(select + "WHERE working_dir = ?1 ORDER BY updated_at DESC LIMIT ?2");
    st.bind(1, *working_dir).bind(2, limit);
    while (st.step()) out.push_back(session_from_row(st));
  } else {
    auto st = db->prepare(select + "ORDER BY updated_at DESC LIMIT ?1");
    st.bind(1, limit);
    while (st.step()) out.push_back(session_from_row(st));
  }
  return out;
}

Json update_session_cmd(AppContext& app, Args& a) {
  auto session = a.get<Session>("session");
  auto db = app.db->lock();
  update_session(*db, session);
  return nullptr;
}

Json delete_session(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");
  auto db = app.db->lock();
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
    auto active = db->get_setting("active_session_id");
    if (active && *active == id) db->set_setting("active_session_id", "");
  } catch (const std::exception&) {
    // the session is gone; a stale active id is read as "no such session" later
  }
  log::out(fmt::format("🗑️ Session gelöscht: {}", id));
  return nullptr;
}

Json resume_session(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");
  auto db = app.db->lock();
  auto s = get_session(*db, id);
  if (!s) throw CommandError(fmt::format("Session {} nicht gefunden", id));
  db->set_setting("active_session_id", id);
  log::out(fmt::format("▶️ Session fortgesetzt: {} (claude: {})", s->title, text::debug_optional(s->claude_session_id)));
  return *s;
}

Json get_active_session_cmd(AppContext& app, Args&) {
  auto db = app.db->lock();
  auto s = get_active_session(*db);
  return s ? Json(*s) : Json(nullptr);
}

Json set_claude_session_id(AppContext& app, Args& a) {
  auto session_id = a.get<std::string>("sessionId");
  auto claude_session_id = a.get<std::string>("claudeSessionId");
  auto db = app.db->lock();
  std::optional<Session> s;
  try {
    s = get_session(*db, session_id);
  } catch (const DbError&) {
    return nullptr;  // an unreadable session is treated like a missing one
  }
  if (!s) return nullptr;
  s->claude_session_id = claude_session_id;
  update_session(*db, *s);
  log::out(fmt::format("🔗 Claude Session-ID gesetzt: {} → {}", session_id, claude_session_id));
  return nullptr;
}

Json update_session_stats(AppContext& app, Args& a) {
  auto session_id = a.get<std::string>("sessionId");
  auto token_input = a.get<std::int64_t>("tokenInput");
  auto token_output = a.get<std::int64_t>("tokenOutput");
  auto cost_usd = a.get<double>("costUsd");
  auto message_count = a.get<std::int32_t>("messageCount");
  // Local time like every other writer of sessions, so ordering by the text stays right.
  auto now = timefmt::now_local();

  auto db = app.db->lock();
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
  return nullptr;
}

}  // namespace

void register_session_commands(CommandTable& t) {
  t.add("create_session", create_session);
  t.add("update_session", update_session_cmd);
  t.add("list_sessions", list_sessions);
  t.add("get_session", get_session_cmd);
  t.add("delete_session", delete_session);
  t.add("resume_session", resume_session);
  t.add("get_active_session", get_active_session_cmd);
  t.add("set_claude_session_id", set_claude_session_id);
  t.add("update_session_stats", update_session_stats);
}

}  // namespace tandrel
