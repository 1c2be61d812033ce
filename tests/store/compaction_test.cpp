// Compaction of a session's oldest messages into one summary, and clearing a session's messages.
#include "store/compaction.h"

#include <fmt/format.h>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::insert_session_row;
using storetest::rows;
using storetest::scalar;

// `count` messages "c01".. with ascending timestamps, alternating roles.
void fill(test::TestApp& app, const std::string& sid, int count, int first = 1) {
  auto db = app.app.db->lock();
  db->exec("BEGIN");
  auto st = db->prepare("INSERT INTO messages (id, session_id, role, content, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (int i = first; i < first + count; ++i) {
    // SQLite accepts new bindings only after a stepped statement has been reset, so this comes
    // before the binds in each round.
    st.reset();
    // Ids are padded to five digits and timestamps to seven, so text order equals number order.
    // Content is padded to two only: 7 gives "c07", 40000 gives "c40000". Odd numbers are user
    // messages, so a session starts with "[user] c01".
    st.bind(1, fmt::format("{}-{:05}", sid, i))
        .bind(2, sid)
        .bind(3, i % 2 ? "user" : "assistant")
        .bind(4, fmt::format("c{:02}", i))
        .bind(5, fmt::format("2026-01-01T00:00:00.{:07}Z", i));
    st.run();
  }
  db->exec("COMMIT");
}

// The id goes into the SQL text as it stands, so it must not contain a single quote.
std::int64_t message_count(test::TestApp& app, const std::string& sid) {
  return scalar(app, "SELECT COUNT(*) FROM messages WHERE session_id = '" + sid + "'").get<std::int64_t>();
}

// The command answers how many messages it replaced: the count minus keepLast, never below zero.
// When something is replaced, the kept messages plus one summary remain; otherwise the session
// stays as it was.
TEST(Compaction, HowManyAreReplaced) {
  struct Case {
    int messages;
    Json keep_last;  // absent when null_is_absent
    bool absent;
    std::int64_t answer;
    std::int64_t left;
  };
  // With 35 messages and keepLast 30, 5 are replaced and 30 + 1 remain. Null and absent both act
  // as 30. With 31 messages one is swapped for one summary, so the total stays 31. With keepLast 0
  // only the summary is left.
  std::vector<Case> cases = {
      {35, 30, false, 5, 31},      {30, 30, false, 0, 30}, {29, 30, false, 0, 29},
      {35, nullptr, false, 5, 31}, {35, {}, true, 5, 31},  {31, nullptr, false, 1, 31},
      {5, 0, false, 5, 1},         {0, 0, false, 0, 0},    {10, 1000000, false, 0, 10},
  };
  for (const auto& c : cases) {
    // Each case needs its own app: the session id "s" is inserted again, and the check for no
    // system rows looks at the whole table.
    test::TestApp app({register_store_commands});
    insert_session_row(app, "s", "S", std::nullopt, "u");
    fill(app, "s", c.messages);
    Json args = {{"sessionId", "s"}};
    if (!c.absent) args["keepLast"] = c.keep_last;
    std::vector<std::string> lines;
    lines = storetest::stdout_lines([&] { EXPECT_EQ(app.call("compact_session", args), c.answer) << args.dump(); });
    EXPECT_EQ(message_count(app, "s"), c.left) << args.dump();
    // Replacing nothing must also leave no trace: no line on stdout and no empty summary row.
    if (c.answer == 0) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages WHERE role = 'system'"), 0);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           fmt::format("📦 Session s kompaktiert: {} Nachrichten zusammengefasst", c.answer)}));
    }
  }
}

TEST(Compaction, SummaryReplacesTheOldestFive) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  insert_session_row(app, "t", "T", std::nullopt, "u");
  fill(app, "s", 35);
  fill(app, "t", 3);
  EXPECT_EQ(app.call("compact_session", {{"sessionId", "s"}, {"keepLast", 30}}), 5);

  Json list = app.call("load_messages", {{"sessionId", "s"}});
  ASSERT_EQ(list.size(), 31u);
  const Json& summary = list[0];
  EXPECT_TRUE(storetest::is_uuid_v4(summary["id"])) << summary["id"];
  EXPECT_EQ(summary["session_id"], "s");
  EXPECT_EQ(summary["role"], "system");
  EXPECT_EQ(summary["model"], nullptr);
  EXPECT_EQ(summary["agent_id"], nullptr);
  // The epoch timestamp sorts the summary before the real messages, so it loads first and counts
  // as the oldest entry in the next compaction.
  EXPECT_EQ(summary["timestamp"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(summary["content"],
            "📦 **Kompaktierter Kontext** (5 Nachrichten)\n\n"
            "[user] c01\n\n---\n\n[assistant] c02\n\n---\n\n[user] c03\n\n---\n\n[assistant] c04\n\n---\n\n[user] c05");
  EXPECT_EQ(list[1]["content"], "c06");
  EXPECT_EQ(list[30]["content"], "c35");
  EXPECT_EQ(message_count(app, "t"), 3);  // another session is untouched

  // A second compaction takes the earlier summary along as its oldest entry, cut like any content.
  fill(app, "s", 2, 36);
  // The 31 rows plus c36 and c37 make 33. Keeping 30 replaces three: the earlier summary, c06 and
  // c07.
  EXPECT_EQ(app.call("compact_session", {{"sessionId", "s"}, {"keepLast", 30}}), 3);
  Json again = app.call("load_messages", {{"sessionId", "s"}});
  ASSERT_EQ(again.size(), 31u);
  std::string content = again[0]["content"];
  // The earlier summary has 136 bytes, below the excerpt limit of 200, so it is quoted whole,
  // header included. Building the expectation with compact_excerpt keeps it right for longer texts
  // too.
  std::string first_entry = "[system] " + compact_excerpt(summary["content"].get<std::string>());
  EXPECT_EQ(content, "📦 **Kompaktierter Kontext** (3 Nachrichten)\n\n" + first_entry +
                         "\n\n---\n\n[assistant] c06\n\n---\n\n[user] c07");
  // The earlier summary was deleted along with the messages it was merged with, so summaries do
  // not pile up.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages WHERE role = 'system'"), 1);
}

// The limit is 200 bytes, but a character that starts before it is kept whole, so an excerpt can
// hold up to 203 bytes of content. The dots depend only on the content being longer than 200
// bytes: 199 letters plus "é" are kept completely and still get them.
TEST(Compaction, ExcerptsNeverSplitACharacter) {
  struct Case {
    std::string content;
    std::size_t kept;  // bytes of the content kept
    bool dots;
  };
  std::vector<Case> cases = {
      {std::string(200, 'a'), 200, false},
      {std::string(201, 'a'), 200, true},
      {std::string(199, 'a') + "é", 201, true},                    // 2 bytes across the limit, nothing after
      {std::string(198, 'a') + "€" + "x", 201, true},              // 3 bytes at 198..200
      {std::string(199, 'a') + "😀" + "b", 203, true},              // 4 bytes at 199..202
      {std::string(200, 'a') + "😀", 200, true},                    // starts at the limit: left out
      {"", 0, false},
  };
  for (const auto& c : cases) {
    std::string want = c.content.substr(0, c.kept) + (c.dots ? "..." : "");
    EXPECT_EQ(compact_excerpt(c.content), want) << c.content.size();
  }
  // And inside the command's summary.
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  // This message is a day older than the next one, so keepLast 1 picks it for the summary.
  app.call("save_message",
           {{"message", storetest::message_json("m1", "s", "user", cases[4].content, "2026-01-01T00:00:00.000Z")}});
  app.call("save_message",
           {{"message", storetest::message_json("m2", "s", "user", "neu", "2026-01-02T00:00:00.000Z")}});
  EXPECT_EQ(app.call("compact_session", {{"sessionId", "s"}, {"keepLast", 1}}), 1);
  // The 203 bytes are 199 letters and the four-byte emoji; the final "b" is dropped.
  EXPECT_EQ(scalar(app, "SELECT content FROM messages WHERE role = 'system'"),
            "📦 **Kompaktierter Kontext** (1 Nachrichten)\n\n[user] " + cases[4].content.substr(0, 203) + "...");
}

TEST(Compaction, AFailedSummaryLosesNoMessage) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  fill(app, "s", 35);
  // All columns are captured in id order, so the later comparison notices a changed row as well as
  // a missing one.
  Json before = rows(app, "SELECT * FROM messages ORDER BY id");
  // The summary's insert fails after the old messages were deleted.
  storetest::exec(app,
                  "CREATE TEMP TRIGGER refuse_summary BEFORE INSERT ON messages WHEN NEW.role = 'system' "
                  "BEGIN SELECT RAISE(ABORT, 'Zusammenfassung abgelehnt'); END;");
  // RAISE(ABORT) undoes only the failing insert and leaves an open transaction open. The deleted
  // messages therefore come back only if the command rolls back its whole transaction.
  EXPECT_EQ(app.call_error("compact_session", {{"sessionId", "s"}, {"keepLast", 30}}), "Zusammenfassung abgelehnt");
  EXPECT_EQ(rows(app, "SELECT * FROM messages ORDER BY id"), before);
  // The connection is usable and not left inside a transaction.
  storetest::exec(app, "DROP TRIGGER temp.refuse_summary");
  EXPECT_EQ(app.call("compact_session", {{"sessionId", "s"}, {"keepLast", 30}}), 5);
  EXPECT_EQ(message_count(app, "s"), 31);
}

TEST(Compaction, MoreMessagesThanStatementParameters) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  // Compacting this session removes more rows than SQLite's default limit of 32766 parameters per
  // statement, so binding one parameter for each old id would fail.
  fill(app, "s", 40000);
  EXPECT_EQ(app.call("compact_session", {{"sessionId", "s"}, {"keepLast", 30}}), 39970);
  Json list = app.call("load_messages", {{"sessionId", "s"}});
  ASSERT_EQ(list.size(), 31u);
  std::string summary = list[0]["content"];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(summary.rfind("📦 **Kompaktierter Kontext** (39970 Nachrichten)\n\n[user] c01\n\n---\n\n", 0), 0u);
  EXPECT_NE(summary.find("[assistant] c39970"), std::string::npos);
  // Message 39970 is the last one summarised and 39971 the first one kept, so the cut neither
  // skips nor repeats a message.
  EXPECT_EQ(summary.find("c39971"), std::string::npos);
  EXPECT_EQ(list[1]["content"], "c39971");
  EXPECT_EQ(list[30]["content"], "c40000");
}

TEST(Compaction, ClearRemovesOnlyThatSessionsMessages) {
  test::TestApp app({register_store_commands});
  Json a = app.call("create_session", {{"title", "A"}});
  Json b = app.call("create_session", {{"title", "B"}});
  std::string sa = a["id"], sb = b["id"];
  fill(app, sa, 4);
  fill(app, sb, 2);
  app.call("update_session_stats",
           {{"sessionId", sa}, {"tokenInput", 5}, {"tokenOutput", 6}, {"costUsd", 0.5}, {"messageCount", 4}});
  // Clearing must not touch the session rows: the stored message_count stays 4 although no
  // messages are left.
  Json stats_before = rows(app, "SELECT * FROM sessions ORDER BY id");
  EXPECT_EQ(app.call("clear_messages", {{"sessionId", sa}}), nullptr);
  EXPECT_EQ(message_count(app, sa), 0);
  EXPECT_EQ(message_count(app, sb), 2);
  EXPECT_EQ(rows(app, "SELECT * FROM sessions ORDER BY id"), stats_before);
  // An unknown session is not an error; the answer is the same null.
  EXPECT_EQ(app.call("clear_messages", {{"sessionId", "nichts"}}), nullptr);
}

}  // namespace
}  // namespace tandrel
