/*
 * Tests the command that reads a conversation just before it is compacted and archives its
 * decisions, open questions and mentioned files. Messages go in as JSON text; the lists come back
 * as the answer and are also written as JSON text into one row of compacting_archive. The tests
 * compare the answer, the stored row, the printed summary and what get_project_context later reads
 * from it. Most cases sit on the edges of the text rules, where lengths count in bytes. Failures
 * to read or store must surface as errors and leave neither a row nor a summary.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"

namespace tandrel::test {
namespace {

Json messages(std::initializer_list<const char*> texts) {
  Json arr = Json::array();
  for (const char* t : texts) arr.push_back({{"role", "assistant"}, {"content", t}});
  return arr;
}

// The fixture and its app are created anew for each test, so rows do not carry over. `extract`
// dumps the array first because messagesJson is a string argument that holds JSON, not a nested
// array.
struct CompactionFixture : ::testing::Test {
  TestApp app{{register_memory_commands}};
  Json extract(const Json& msgs, const std::string& session = "s1") {
    return app.call("extract_context_before_compacting", {{"sessionId", session}, {"messagesJson", msgs.dump()}});
  }
  // Takes only the sentence out of each decision. Topic and reason are the same for all of them
  // and are checked separately.
  static std::vector<std::string> decisions(const Json& archive) {
    std::vector<std::string> out;
    for (const auto& d : archive["decisions"]) out.push_back(d["decision"].get<std::string>());
    return out;
  }
  static std::vector<std::string> strings(const Json& arr) { return arr.get<std::vector<std::string>>(); }
};

TEST_F(CompactionFixture, EmptyConversationStoresEmptyLists) {
  Json got;
  std::string out = stdout_of([&] {
    // Blanks around and inside the brackets are accepted; the text is parsed, not compared with
    // "[]".
    got = app.call("extract_context_before_compacting", {{"sessionId", "sitzung"}, {"messagesJson", " [ ] "}});
  });
  EXPECT_EQ(out, "📦 Kontext extrahiert: 0 Entscheidungen, 0 TODOs, 0 Dateien\n");
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "extracted_at", "decisions", "open_questions", "key_insights",
                                            "mentioned_files", "mentioned_tools"}));
  EXPECT_EQ(got["session_id"], "sitzung");
  std::string at = got["extracted_at"];
  // The date takes the first ten characters, so the T stands at index 10. The time carries no
  // trailing Z to mark it as UTC.
  EXPECT_EQ(at[10], 'T');
  EXPECT_NE(at.back(), 'Z');
  for (const char* k : {"decisions", "open_questions", "key_insights", "mentioned_files", "mentioned_tools"})
    EXPECT_EQ(got[k], Json::array()) << k;

  auto db = app.app.db->lock();
  auto st = db->prepare(
      "SELECT id, session_id, extracted_at, decisions, open_questions, key_insights, mentioned_files, "
      "mentioned_tools FROM compacting_archive");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0).size(), 36u);
  EXPECT_EQ(st.text(1), "sitzung");
  EXPECT_EQ(st.text(2), at);
  // Empty lists are stored as the text "[]" and not as NULL, so a reader can parse the columns
  // without a special case.
  for (int col = 3; col <= 7; ++col) EXPECT_EQ(st.text(col), "[]") << col;
  EXPECT_FALSE(st.step());
}

TEST_F(CompactionFixture, OnlyStringContentOfObjectsCounts) {
  // Elements of the wrong shape are passed over without an error. They contain words and paths
  // that would count in a proper message, so wrongly reading the bare string, the nested array or
  // the "text" field would fill one of the lists.
  Json msgs = Json::array({1,
                           "Entscheidung: TODO src/a.rs",
                           nullptr,
                           Json::array({"Ich verwende x/y.z"}),
                           {{"role", "user"}},
                           {{"content", 42}},
                           {{"content", nullptr}},
                           {{"text", "Entscheidung: Wir nehmen a/b.c"}}});
  Json got = extract(msgs);
  EXPECT_EQ(got["decisions"], Json::array());
  EXPECT_EQ(got["open_questions"], Json::array());
  EXPECT_EQ(got["mentioned_files"], Json::array());
}

// A message is judged in two stages. It must contain an opener such as "Wir nehmen" or "Ich
// verwende" somewhere, in exactly that case; after that each line containing a filter word counts,
// even inside another word, as in "unternehmen". Without an opener the message gives nothing,
// whatever its lines contain.
TEST_F(CompactionFixture, Decisions) {
  // Nine bytes of "verwende " and 191 of x make 200, the first length that is too long; the cases
  // cut off one byte to get the longest line that is taken.
  const std::string long_line = "verwende " + std::string(191, 'x');  // 200 bytes
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  } cases[] = {
      {"no opener, only the plural", {"Die Entscheidungen nehmen wir später vor."}, {}},
      {"opener anywhere opens every filter line",
       {"Ich verwende Rust.\nDas unternehmen wir morgen"},
       {"Ich verwende Rust.", "Das unternehmen wir morgen"}},
      {"only the first three filter lines",
       {"Entscheidung: eins eins\nverwende zwei zwei\nnehmen drei drei\nnehmen vier vier\nverwende fünf"},
       {"Entscheidung: eins eins", "verwende zwei zwei", "nehmen drei drei"}},
      {"length bounds in bytes, passed-over lines use up a place",
       {"Ich verwende:\nverwende12\nverwende123\nnehmen äöü"},
       {"Ich verwende:", "verwende123"}},
      {"200 bytes passed over, 199 taken",
       {"Wir nehmen\n" + long_line + "\n" + long_line.substr(0, 199)},
       {long_line.substr(0, 199)}},
      {"umlauts count in bytes", {"Wir nehmen\nnehmen äöü"}, {"nehmen äöü"}},
      {"trimmed, carriage return not part of the line",
       {"  \tWir nehmen SQLite  \r\nsonst nichts\r\n"},
       {"Wir nehmen SQLite"}},
      {"case matters", {"ich verwende kleinbuchstaben", "WIR NEHMEN GROSS"}, {}},
      {"the same line in two messages twice",
       {"Wir nehmen Postgres", "Wir nehmen Postgres"},
       {"Wir nehmen Postgres", "Wir nehmen Postgres"}},
  };
  // The first three filter lines use up the places before their length is checked. In the case on
  // bounds, "verwende12" with 10 bytes is refused but takes the second place, "verwende123" with
  // 11 gets the third, and "nehmen äöü" comes too late despite its 13 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json msgs = Json::array();
    for (const auto& t : c.texts) msgs.push_back({{"content", t}});
    Json got = extract(msgs);
    EXPECT_EQ(decisions(got), c.want);
    for (const auto& d : got["decisions"]) {
      EXPECT_EQ(d["topic"], "Architektur");
      // The key has to be present with the value null; leaving it out would change the shape of
      // the stored JSON.
      EXPECT_TRUE(d.contains("reason") && d["reason"].is_null());
    }
  }
}

TEST_F(CompactionFixture, OpenQuestions) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"word alone is too short", "TODO", {}},
      {"seven bytes are enough", "TODO: a", {"TODO: a"}},
      {"lower case is never found", "todo: etwas tun", {}},
      {"FIXME and trimming", "   FIXME bitte  \nnichts", {"FIXME bitte"}},
      {"only the first five",
       "TODO 1 x\nTODO\nTODO 3 x\nTODO 4 x\nTODO 5 x\nTODO 6 x\nTODO 7 x",
       {"TODO 1 x", "TODO 3 x", "TODO 4 x", "TODO 5 x"}},
      {"199 bytes taken, 200 not",
       "TODO " + std::string(194, 'a') + "\nTODO " + std::string(195, 'b'),
       {"TODO " + std::string(194, 'a')}},
      // A carriage return belongs to its line unless a line feed follows it.
      {"a last carriage return counts", "Text\nTODO:\r", {"TODO:"}},
      {"one before a line feed does not", "TODO:\r\nnichts", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json got = extract(Json::array({{{"content", c.text}}}));
    EXPECT_EQ(strings(got["open_questions"]), c.want);
  }
}

TEST_F(CompactionFixture, MentionedFiles) {
  // Two bytes of "a/", the run of b and four bytes of ".txt": 2 + 93 + 4 = 99, the longest path
  // that is taken. One more b reaches the refused length of 100.
  const std::string w99 = "a/" + std::string(93, 'b') + ".txt";   // 99 bytes
  const std::string w100 = "a/" + std::string(94, 'b') + ".txt";  // 100 bytes
  // A word counts as a path when it holds both a slash and a dot, so "./" qualifies while "a/b"
  // and "datei.txt" do not. Brackets and quotes are stripped from both ends until another
  // character stops it: a trailing comma protects the backtick before it. Repeats are recognised
  // by the exact remaining text, which is why "src/a.rs" and "src/a.rs," are both listed.
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  } cases[] = {
      {"parentheses stripped", {"siehe (src/main.rs) hier"}, {"src/main.rs"}},
      {"the comma stops the stripping", {"in `src/lib.rs`, dann"}, {"src/lib.rs`,"}},
      {"quotes of both kinds", {"\"'docs/a.md'\""}, {"docs/a.md"}},
      {"slash or dot alone is no path", {"a/b datei.txt ./"}, {"./"}},
      {"a URL counts", {"https://example.com/x.html"}, {"https://example.com/x.html"}},
      {"99 bytes yes, 100 no", {w99 + " " + w100}, {w99}},
      {"any Unicode white space separates",
       {"x/a.c\u00A0y/b.c\u3000z/c.c\n\tw/d.c"},
       {"x/a.c", "y/b.c", "z/c.c", "w/d.c"}},
      {"listed once across messages",
       {"src/a.rs und src/a.rs", "wieder src/a.rs, und src/b.rs"},
       {"src/a.rs", "src/a.rs,", "src/b.rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json msgs = Json::array();
    for (const auto& t : c.texts) msgs.push_back({{"content", t}});
    EXPECT_EQ(strings(extract(msgs)["mentioned_files"]), c.want);
  }
}

TEST_F(CompactionFixture, StoredAsCompactJsonAndReadBackAsProjectContext) {
  std::string out = stdout_of([&] {
    extract(messages({"Entscheidung: Wir nehmen \"SQLite\" für alles\nTODO: Backup einrichten\nsiehe src/db.rs"}),
            "proj");
  });
  EXPECT_EQ(out, "📦 Kontext extrahiert: 1 Entscheidungen, 1 TODOs, 1 Dateien\n");
  {
    // The statement and the lock end with this block, before get_project_context is called. A
    // command that takes the same lock would otherwise wait for the thread that is calling it.
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT decisions, open_questions, mentioned_files FROM compacting_archive");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0),
              R"([{"topic":"Architektur","decision":"Entscheidung: Wir nehmen \"SQLite\" für alles","reason":null}])");
    EXPECT_EQ(st.text(1), R"(["TODO: Backup einrichten"])");
    EXPECT_EQ(st.text(2), R"(["src/db.rs"])");
  }
  Json ctx = app.call("get_project_context", {{"sessionId", "proj"}});
  // The archive's open_questions come back under another name, open_todos.
  EXPECT_EQ(ctx["open_todos"], Json::array({"TODO: Backup einrichten"}));
  EXPECT_EQ(ctx["key_insights"], Json::array());
  ASSERT_EQ(ctx["decisions"].size(), 1u);
}

TEST_F(CompactionFixture, UnreadableMessagesFailWithoutStoringOrPrinting) {
  // "{}" and a quoted string are valid JSON but not arrays, and "[] x" and the text with a second
  // array have something after the end. Being parseable up to some point is not enough; the whole
  // text must be one array.
  for (const char* text : {"", "{}", "\"Text\"", "[] x", "[1,", "[{\"content\":\"a\"}] []", "nope"}) {
    SCOPED_TRACE(text);
    std::string err;
    std::string out = stdout_of([&] {
      err = app.call_error("extract_context_before_compacting", {{"sessionId", "s"}, {"messagesJson", text}});
    });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(out, "");
  }
  app.call("list_sticky_context");
  EXPECT_EQ(count_rows(app, "compacting_archive"), 0);
  EXPECT_NE(app.call_error("extract_context_before_compacting", {{"sessionId", "s"}}).find("messagesJson"),
            std::string::npos);
  EXPECT_NE(
      app.call_error("extract_context_before_compacting", {{"sessionId", 1}, {"messagesJson", "[]"}}).find("sessionId"),
      std::string::npos);
}

TEST_F(CompactionFixture, AFailedStoreIsReportedSoTheCallerDoesNotCompact) {
  struct Case {
    const char* name;
    const char* setup;
    const char* error_part;
  } cases[] = {
      {"insert refused",
       "CREATE TABLE compacting_archive (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, extracted_at TEXT NOT NULL, "
       "decisions TEXT, open_questions TEXT, key_insights TEXT, mentioned_files TEXT, mentioned_tools TEXT);"
       "CREATE TRIGGER no_archive BEFORE INSERT ON compacting_archive BEGIN SELECT RAISE(ABORT, 'Archiv gesperrt'); "
       "END;",
       "Archiv gesperrt"},
      {"table of another shape", "CREATE TABLE compacting_archive (id TEXT PRIMARY KEY);", "no column named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an app of its own, since both setups create compacting_archive themselves.
    // They run before the first command, so the extraction finds the prepared table: one has a
    // trigger that aborts the insert, the other lacks the columns the insert names.
    TestApp fresh({register_memory_commands});
    exec_sql(fresh, c.setup);
    std::string err;
    std::string out = stdout_of([&] {
      err = fresh.call_error("extract_context_before_compacting",
                             {{"sessionId", "s"}, {"messagesJson", messages({"TODO: weiter"}).dump()}});
    });
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    // The summary may be printed only once the row is stored; otherwise the output would report an
    // archive that does not exist.
    EXPECT_EQ(out, "");
    EXPECT_EQ(count_rows(fresh, "compacting_archive"), 0);
  }
}

}  // namespace
}  // namespace tandrel::test
