#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"
#include "memory/context_store.h"

namespace tandrel::test {
namespace {

struct ContextFixture : ::testing::Test {
  TestApp app{{register_memory_commands}};
  void SetUp() override { app.call("list_sticky_context"); }
  void sticky(const std::string& key, const std::string& value, int priority = 2) {
    app.call("set_sticky_context", {{"key", key}, {"value", value}, {"priority", priority}});
  }
  void archive(const std::string& session, const std::string& at, const char* decisions, const char* todos,
               const char* insights) {
    auto db = app.app.db->lock();
    auto st = db->prepare(
        "INSERT INTO compacting_archive (id, session_id, extracted_at, decisions, open_questions, key_insights, "
        "mentioned_files, mentioned_tools) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '[]', '[]')");
    st.bind(1, session + at).bind(2, session).bind(3, at);
    decisions ? st.bind(4, decisions) : st.bind(4, nullptr);
    todos ? st.bind(5, todos) : st.bind(5, nullptr);
    insights ? st.bind(6, insights) : st.bind(6, nullptr);
    st.run();
  }
};

TEST_F(ContextFixture, StickyBlockOnly) {
  EXPECT_EQ(app.call("get_full_context"), "");
  EXPECT_EQ(app.call("get_full_context", {{"sessionId", nullptr}}), "");
  sticky("rule:a", "Immer testen");
  EXPECT_EQ(app.call("get_full_context"),
            "<critical-context>\n**Kritische Regeln:**\n- Immer testen\n</critical-context>");
  // A session without an archive, or with three empty lists: still the sticky block alone.
  EXPECT_EQ(app.call("get_full_context", {{"sessionId", "none"}}),
            "<critical-context>\n**Kritische Regeln:**\n- Immer testen\n</critical-context>");
  archive("s0", "2026-01-01T10:00:00+01:00", "[]", "[]", "[]");
  EXPECT_EQ(app.call("get_full_context", {{"sessionId", "s0"}}),
            "<critical-context>\n**Kritische Regeln:**\n- Immer testen\n</critical-context>");
}

TEST_F(ContextFixture, ArchiveBlock) {
  archive("s1", "2026-01-01T10:00:00+01:00", R"([{"topic":"Alt","decision":"alt","reason":null}])", "[]", "[]");
  archive("s1", "2026-01-02T10:00:00+01:00",
          R"([{"topic":"Architektur","decision":"Wir nehmen SQLite","reason":null},["DB","MariaDB","Netz"]])",
          R"(["Tests schreiben"])", R"(["Schnell genug"])");
  const std::string archive_block =
      "<project-context>\n**Getroffene Entscheidungen:**\n\n- Architektur: Wir nehmen SQLite\n\n"
      "- DB: MariaDB (Netz)\n\n**Offene TODOs:**\n\n- [ ] Tests schreiben\n\n**Wichtige Erkenntnisse:**\n\n"
      "- Schnell genug\n</project-context>";
  EXPECT_EQ(app.call("get_full_context", {{"sessionId", "s1"}}), archive_block);
  sticky("user_info", "U");
  EXPECT_EQ(app.call("get_full_context", {{"sessionId", "s1"}}),
            "<critical-context>\n**User:** U\n</critical-context>\n\n" + archive_block);
}

TEST_F(ContextFixture, UnreadableColumnsLeaveOnlyTheirSectionOut) {
  struct Case {
    const char* decisions;
    const char* todos;
    const char* want;
  } cases[] = {
      {"kein array", R"(["t"])", "<project-context>\n**Offene TODOs:**\n\n- [ ] t\n</project-context>"},
      {R"([{"topic":"a","decision":"b"},{"topic":"c"}])", R"(["t"])",
       "<project-context>\n**Offene TODOs:**\n\n- [ ] t\n</project-context>"},
      {nullptr, R"(["t"])", "<project-context>\n**Offene TODOs:**\n\n- [ ] t\n</project-context>"},
      {R"([{"topic":"a","decision":"b"}])", R"(["t", 5])",
       "<project-context>\n**Getroffene Entscheidungen:**\n\n- a: b\n</project-context>"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string session = "u" + std::to_string(i++);
    archive(session, "2026-01-01T00:00:00Z", c.decisions, c.todos, nullptr);
    EXPECT_EQ(app.call("get_full_context", {{"sessionId", session}}), c.want) << session;
  }
}

TEST_F(ContextFixture, StickyLoadFailureFailsTheCommand) {
  exec_sql(app, "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('k', 'v', 'text', 'x')");
  EXPECT_NE(app.call_error("get_full_context").find("priority"), std::string::npos);
}

TEST_F(ContextFixture, ProjectContext) {
  EXPECT_EQ(app.call("get_project_context", {{"sessionId", "leer"}}).dump(),
            R"({"claude_md_summary":null,"decisions":[],"open_todos":[],"key_insights":[]})");
  archive("p", "2026-03-01T09:00:00+01:00", R"([{"topic":"T","decision":"D","reason":"R"}])", R"(["a","b"])",
          R"(["i"])");
  archive("p", "2026-02-01T09:00:00+01:00", "[]", R"(["alt"])", "[]");
  EXPECT_EQ(app.call("get_project_context", {{"sessionId", "p"}}).dump(),
            R"({"claude_md_summary":null,"decisions":[{"topic":"T","decision":"D","reason":"R"}],)"
            R"("open_todos":["a","b"],"key_insights":["i"]})");
  archive("q", "2026-01-01T00:00:00Z", "{}", R"(["x"])", R"(["y"])");
  EXPECT_EQ(app.call("get_project_context", {{"sessionId", "q"}}).dump(),
            R"({"claude_md_summary":null,"decisions":[],"open_todos":["x"],"key_insights":["y"]})");
}

TEST_F(ContextFixture, LogContextFailure) {
  std::string out = stdout_of([&] {
    EXPECT_EQ(app.call("log_context_failure",
                       {{"sessionId", "s"}, {"contextType", "sticky"}, {"expected", "Name"}, {"actual", "nichts"}}),
              nullptr);
    app.call("log_context_failure", {{"sessionId", ""}, {"contextType", ""}, {"expected", ""}, {"actual", ""}});
  });
  EXPECT_EQ(out,
            "⚠️ Context-Failure geloggt: sticky (erwartet: Name, tatsächlich: nichts)\n"
            "⚠️ Context-Failure geloggt:  (erwartet: , tatsächlich: )\n");
  auto db = app.app.db->lock();
  auto st = db->prepare(
      "SELECT id, session_id, timestamp, context_type, expected, actual, resolved FROM context_failures ORDER BY "
      "context_type DESC");
  ASSERT_TRUE(st.step());
  std::string first_id = st.text(0);
  EXPECT_EQ(first_id.size(), 36u);
  EXPECT_EQ(st.text(1), "s");
  EXPECT_NE(st.text(2).back(), 'Z');
  EXPECT_EQ(st.text(3), "sticky");
  EXPECT_EQ(st.text(4), "Name");
  EXPECT_EQ(st.text(5), "nichts");
  EXPECT_EQ(st.integer(6), 0);
  ASSERT_TRUE(st.step());
  EXPECT_NE(st.text(0), first_id);
  EXPECT_EQ(st.text(3), "");
  EXPECT_FALSE(st.step());
}

TEST_F(ContextFixture, LogContextFailureReportsAFailedInsert) {
  exec_sql(app, "CREATE TRIGGER no_failures BEFORE INSERT ON context_failures BEGIN SELECT RAISE(ABORT, 'voll'); END;");
  std::string out;
  out = stdout_of([&] {
    EXPECT_EQ(app.call_error("log_context_failure",
                             {{"sessionId", "s"}, {"contextType", "t"}, {"expected", "e"}, {"actual", "a"}}),
              "voll");
  });
  EXPECT_EQ(out, "");
  EXPECT_NE(app.call_error("log_context_failure", {{"sessionId", "s"}, {"contextType", "t"}, {"expected", "e"}})
                .find("actual"),
            std::string::npos);
}

}  // namespace
}  // namespace tandrel::test
