// Chat messages: save, load, clear, and compaction of a session's oldest messages.
#include <fmt/format.h>

#include "command/define.h"
#include "store/command_groups.h"
#include "store/compaction.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "store/row_json.h"
#include "store/sessions.h"
#include "store/store_command.h"
#include "store/transaction.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

std::string compact_excerpt(std::string_view content) {
  constexpr std::size_t kMax = 200;
  if (content.size() <= kMax) return std::string(content);
  std::size_t end = kMax;
  // Keep the character that straddles the limit whole: skip its continuation bytes.
  while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) ++end;
  return std::string(content.substr(0, end)) + "...";
}

std::string compact_entry(std::string_view role, std::string_view content) {
  return fmt::format("[{}] {}", role, compact_excerpt(content));
}

namespace {

// The oldest messages first; rowid breaks ties so that the rows summarised and the rows deleted
// are the same ones.
constexpr const char* kOldestFirst = "ORDER BY timestamp ASC, rowid ASC";

void save_message_cmd(Database& db, ChatMessage message) { save_message(db, message); }

// The answer is written while the rows are stepped (a long session is one copy of its text, or
// only its compressed form; no records, no JSON value); the database is free again once the last
// row is read.
AnswerText<std::vector<ChatMessage>> load_messages(Shared<Database>& shared, AnswerTarget target,
                                                   std::string session_id) {
  static const std::string sql =
      "SELECT " + column_list<ChatMessage>() + " FROM messages WHERE session_id = ?1 " + kOldestFirst;
  AnswerText<std::vector<ChatMessage>> out(target);
  std::string row = "[";
  {
    auto db = shared.lock();
    auto st = db->prepare(sql);
    st.bind(1, session_id);
    bool first = true;
    while (st.step()) {
      if (!first) row += ',';
      first = false;
      append_row_json<ChatMessage>(row, st);
      out.append(row);
      row.clear();
    }
  }
  row += ']';
  out.append(row);
  return out;
}

void clear_messages(Shared<Database>& shared, std::string session_id) {
  auto db = shared.lock();
  auto st = db->prepare("DELETE FROM messages WHERE session_id = ?1");
  st.bind(1, session_id).run();
}

// The number of messages summarised (0 when the session has at most `keepLast`).
std::int64_t compact_session(Shared<Database>& shared, std::string session_id, std::optional<std::uint64_t> keep_arg) {
  const auto keep_last = sql_limit(keep_arg, 30);

  auto db = shared.lock();
  // Summary in, old messages out, in one transaction: a failure anywhere keeps every message.
  WriteTransaction tx(*db);

  std::int64_t count = 0;
  {
    auto st = db->prepare("SELECT COUNT(*) FROM messages WHERE session_id = ?1");
    st.bind(1, session_id);
    if (st.step()) count = st.integer(0);
  }
  if (count <= keep_last) return 0;
  const std::int64_t excess = count - keep_last;

  std::string entries;
  std::int64_t n = 0;
  {
    auto st = db->prepare(std::string("SELECT role, content FROM messages WHERE session_id = ?1 ") + kOldestFirst +
                          " LIMIT ?2");
    st.bind(1, session_id).bind(2, excess);
    while (st.step()) {
      if (n++ > 0) entries += "\n\n---\n\n";
      entries += compact_entry(st.text(0), st.text(1));
    }
  }
  if (n == 0) return 0;

  // The same rows by a subquery: no parameter per id, so any number of messages fits in one statement.
  {
    auto st = db->prepare(std::string("DELETE FROM messages WHERE rowid IN (SELECT rowid FROM messages "
                                      "WHERE session_id = ?1 ") +
                          kOldestFirst + " LIMIT ?2)");
    st.bind(1, session_id).bind(2, n);
    st.run();
  }

  ChatMessage summary;
  summary.id = text::uuid_v4();
  summary.session_id = session_id;
  summary.role = "system";
  summary.content = fmt::format("📦 **Kompaktierter Kontext** ({} Nachrichten)\n\n{}", n, entries);
  summary.timestamp = "1970-01-01T00:00:00Z";
  save_message(*db, summary);

  tx.commit();
  log::out(fmt::format("📦 Session {} kompaktiert: {} Nachrichten zusammengefasst", session_id, n));
  return n;
}

}  // namespace

void register_message_commands(CommandTable& t) {
  define_store(t, "save_message", save_message_cmd, {"message"});
  define(t, "load_messages", load_messages, {"sessionId"});
  define(t, "clear_messages", clear_messages, {"sessionId"});
  define(t, "compact_session", compact_session, {"sessionId", "keepLast"});
}

}  // namespace tandrel
