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

// Only the messages before the message ?2 in that order; one that is gone, or in another session,
// has none before it.
constexpr const char* kBeforeMessage =
    "AND (timestamp, rowid) < (SELECT timestamp, rowid FROM messages WHERE id = ?2 AND session_id = ?1) ";

// The answer is written while the rows are stepped (a long session is one copy of its text, or
// only its compressed form; no records, no JSON value), its JSON on another thread once there are
// many rows; the database is free again once the last row is read.
AnswerText<std::vector<ChatMessage>> load_messages(Shared<Database>& shared, AnswerTarget target,
                                                   std::string session_id, std::optional<std::string> before) {
  static const std::string all =
      "SELECT " + column_list<ChatMessage>() + " FROM messages WHERE session_id = ?1 " + kOldestFirst;
  static const std::string older =
      "SELECT " + column_list<ChatMessage>() + " FROM messages WHERE session_id = ?1 " + kBeforeMessage + kOldestFirst;
  AnswerText<std::vector<ChatMessage>> out(target);
  {
    RowsJson<ChatMessage, AnswerText<std::vector<ChatMessage>>> rows(out);
    {
      auto db = shared.lock();
      auto st = db->prepare(before ? older : all);
      st.bind(1, session_id);
      if (before) st.bind(2, *before);
      while (st.step()) rows.add(st);
    }
    rows.finish();
  }
  return out;
}

// The newest `limit` messages (before the message `before`, if given) and how many stored ones
// come before them, read under one lock: the count always fits the page.
AnswerText<MessagePage> load_message_page(Shared<Database>& shared, AnswerTarget target, std::string session_id,
                                          std::optional<std::string> before, std::uint64_t limit) {
  // Newest first to take the page, then turned round; its rowid last, for the count.
  auto page_sql = [](const char* where) {
    return "SELECT * FROM (SELECT " + column_list<ChatMessage>() + ", rowid AS r FROM messages WHERE session_id = ?1 " +
           where + "ORDER BY timestamp DESC, rowid DESC LIMIT ?3) ORDER BY timestamp ASC, r ASC";
  };
  static const std::string newest = page_sql(""), older = page_sql(kBeforeMessage);
  constexpr int kRowidColumn = 7, kTimestampColumn = 6;
  AnswerText<MessagePage> out(target);
  std::string text = "{\"messages\":[";
  std::int64_t count = 0;
  {
    auto db = shared.lock();
    auto st = db->prepare(before ? older : newest);
    st.bind(1, session_id);
    if (before) st.bind(2, *before);
    st.bind(3, sql_limit(limit, 0));
    std::optional<std::pair<std::string, std::int64_t>> first;
    while (st.step()) {
      if (first)
        text += ',';
      else
        first.emplace(st.text(kTimestampColumn), st.integer(kRowidColumn));
      append_row_json<ChatMessage>(text, st);
    }
    if (first) {
      auto c = db->prepare("SELECT COUNT(*) FROM messages WHERE session_id = ?1 AND (timestamp, rowid) < (?2, ?3)");
      c.bind(1, session_id).bind(2, first->first).bind(3, first->second);
      if (c.step()) count = c.integer(0);
    }
  }
  text += "],\"older\":" + std::to_string(count) + "}";
  out.append(text);
  return out;
}

// The chat's size estimate of the stored messages (before the message `before`, if given), counted
// as the page counts it: each message's length in UTF-16 code units over four, rounded up on its
// own. It reads every message's text, so the page asks for it apart from the messages it shows.
std::int64_t estimate_message_tokens(Shared<Database>& shared, std::string session_id,
                                     std::optional<std::string> before) {
  constexpr std::int64_t kCharsPerToken = 4;
  static const std::string all = "SELECT content FROM messages WHERE session_id = ?1";
  static const std::string older = std::string("SELECT content FROM messages WHERE session_id = ?1 ") + kBeforeMessage;
  auto db = shared.lock();
  auto st = db->prepare(before ? older : all);
  st.bind(1, session_id);
  if (before) st.bind(2, *before);
  std::int64_t tokens = 0;
  while (st.step())
    tokens += (static_cast<std::int64_t>(text::utf16_length(st.text(0))) + kCharsPerToken - 1) / kCharsPerToken;
  return tokens;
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
  define(t, "load_messages", load_messages, {"sessionId", "before"});
  define(t, "load_message_page", load_message_page, {"sessionId", "before", "limit"});
  define(t, "estimate_message_tokens", estimate_message_tokens, {"sessionId", "before"});
  define(t, "clear_messages", clear_messages, {"sessionId"});
  define(t, "compact_session", compact_session, {"sessionId", "keepLast"});
}

}  // namespace tandrel
