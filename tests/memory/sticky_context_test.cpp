/*
 * Runs the sticky context commands against a test application and checks how entries are stored,
 * sorted, replaced, read and removed. An entry is a key, a value and a priority, and the beginning
 * of its key decides where get_sticky_context puts it: user info, credentials, project or rules.
 * Entries are read in ascending priority, which sets the order of the lists and also which project
 * ends up as the current one. The tests also fix that these commands work on a store whose tables
 * do not exist yet. The last test checks the sorting by key directly, without a database.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"
#include "memory/context_store.h"

namespace tandrel::test {
namespace {

struct StickyFixture : ::testing::Test {
  TestApp app{{register_memory_commands}};
  // Without a priority the argument is left out entirely, so that the command's own default
  // applies.
  void set(const std::string& key, const std::string& value, std::optional<int> priority = std::nullopt) {
    Json args = {{"key", key}, {"value", value}};
    if (priority) args["priority"] = *priority;
    app.call("set_sticky_context", args);
  }
};

TEST_F(StickyFixture, EmptyStore) {
  EXPECT_EQ(app.call("list_sticky_context"), Json::array());
  // In an empty store the single values are null, while the lists are empty arrays and not null.
  EXPECT_EQ(app.call("get_sticky_context").dump(),
            R"({"user_info":null,"active_credentials":[],"current_project":null,"critical_rules":[]})");
}

TEST_F(StickyFixture, SetListReplaceAndPriorityOrder) {
  std::string out = stdout_of([&] { set("rule:a", "A", 0); });
  EXPECT_EQ(out, "📌 Sticky Context gesetzt: rule:a\n");
  set("rule:b", "B", -1);
  set("rule:c", "C", 4);
  set("rule:d", "D");  // no priority: 2
  // An explicit null counts like a missing priority, so this entry gets 2 as well.
  app.call("set_sticky_context", {{"key", "rule:e"}, {"value", "E"}, {"priority", nullptr}});
  set("rule:f", "F", 1);
  Json list = app.call("list_sticky_context");
  std::vector<std::int64_t> prios;
  // Each listed entry is an array of key, value and priority, so index 2 is the priority.
  for (const auto& e : list) prios.push_back(e[2].get<std::int64_t>());
  // Set as a=0, b=-1, c=4, d=2, e=2, f=1, the entries come back in ascending order, negative ones
  // first.
  EXPECT_EQ(prios, (std::vector<std::int64_t>{-1, 0, 1, 2, 2, 4}));
  EXPECT_EQ(list[0], Json::array({"rule:b", "B", -1}));

  set("rule:a", "A2", 9);  // replaces the whole entry
  list = app.call("list_sticky_context");
  ASSERT_EQ(list.size(), 6u);
  // Still six entries. With 9 in place of 0, rule:a moves from near the front to the end.
  EXPECT_EQ(list.back(), Json::array({"rule:a", "A2", 9}));

  // updated_at is written as local RFC 3339 time with a numeric offset.
  auto db = app.app.db->lock();
  auto st = db->prepare("SELECT updated_at FROM sticky_context WHERE key = 'rule:a'");
  ASSERT_TRUE(st.step());
  std::string ts = st.text(0);
  // In a time such as 2026-01-01T00:00:00+01:00, index 10 is the T, and the third character from
  // the end is the colon of the offset.
  EXPECT_EQ(ts[10], 'T');
  EXPECT_NE(ts.back(), 'Z');
  EXPECT_EQ(ts[ts.size() - 3], ':');
}

TEST_F(StickyFixture, PriorityArgumentMustBeA32BitInteger) {
  // A fraction, a number given as text, and 2 to the power of 32, which does not fit in 32 bits.
  for (Json bad : {Json(1.5), Json("2"), Json(4294967296LL)}) {
    std::string err = app.call_error("set_sticky_context", {{"key", "k"}, {"value", "v"}, {"priority", bad}});
    EXPECT_NE(err.find("priority"), std::string::npos) << err;
  }
  // A refused priority must not leave an entry with the default behind.
  EXPECT_EQ(app.call("list_sticky_context"), Json::array());
}

TEST_F(StickyFixture, EntriesSortedByKind) {
  struct Row {
    const char* key;
    const char* value;
    int priority;
  } rows[] = {
      {"user_info", "Entwickler aus Köln", 1},
      {"cred:", R"({"name":"MySQL","host":"db.local","db_or_path":"claude","inject_pattern":"geheim"})", 1},
      {"cred:plain", "kein JSON", 1},
      {"cred:min", R"({"name":"SSH","host":"srv"})", 3},
      {"project:a", R"({"id":"a","name":"Alt","current_phase":"Alpha","working_dir":"/a"})", 1},
      {"project:b", R"({"id":"b","name":"Neu"})", 10},
      {"rule:json", R"({"nicht":"geparst"})", 2},
      {"rule:", "Nie force-push", 3},
      {"credit", R"({"name":"X","host":"Y"})", 1},
      {"Rule:x", "groß", 1},
      {"user_info2", "nein", 1},
  };
  for (const auto& r : rows) set(r.key, r.value, r.priority);
  // The plain list holds all eleven entries, including those whose keys belong to no kind.
  EXPECT_EQ(app.call("list_sticky_context").size(), std::size(rows));
  Json ctx = app.call("get_sticky_context");
  EXPECT_EQ(ctx["user_info"], "Entwickler aus Köln");
  // Three keys start with "cred:", but the value of cred:plain is not JSON, so that entry is left
  // out without failing the call. The key credit has no colon and does not count.
  ASSERT_EQ(ctx["active_credentials"].size(), 2u);
  EXPECT_EQ(ctx["active_credentials"][0].dump(),
            R"({"name":"MySQL","host":"db.local","db_or_path":"claude","inject_pattern":"geheim"})");
  EXPECT_EQ(ctx["active_credentials"][1].dump(),
            R"({"name":"SSH","host":"srv","db_or_path":null,"inject_pattern":null})");
  // The project read last wins, which is the one with the highest number: 10 beats 1. Its missing
  // fields are null; the phase and directory of project:a are not carried over.
  EXPECT_EQ(ctx["current_project"].dump(), R"({"id":"b","name":"Neu","current_phase":null,"working_dir":null})");
  // Rule values are taken as plain text even if they look like JSON. The bare key "rule:" is
  // enough, while "Rule:x" is left out because case matters.
  EXPECT_EQ(ctx["critical_rules"], Json::array({R"({"nicht":"geparst"})", "Nie force-push"}));
}

TEST_F(StickyFixture, UnreadableHigherProjectLeavesTheEarlierOne) {
  set("project:a", R"({"id":"a","name":"Alt"})", 1);
  set("project:b", R"({"id":"b","name":"Neu","id":"c"})", 10);  // a field given twice
  // The repeated id makes project:b unreadable. It would have won with priority 10, but it is
  // skipped and does not clear the project already found.
  EXPECT_EQ(app.call("get_sticky_context")["current_project"]["id"], "a");
}

TEST_F(StickyFixture, RemoveWorksAlsoOnAFreshStore) {
  // No other context command has run: the tables are created first, so this is no error.
  std::string out = stdout_of([&] { EXPECT_EQ(app.call("remove_sticky_context", {{"key", "nix"}}), nullptr); });
  EXPECT_EQ(out, "🗑️ Sticky Context entfernt: nix\n");
  EXPECT_EQ(count_rows(app, "sticky_context"), 0);

  set("k", "v");
  app.call("remove_sticky_context", {{"key", "k"}});
  EXPECT_EQ(app.call("list_sticky_context"), Json::array());
}

TEST_F(StickyFixture, EveryContextCommandCreatesTheTablesFirst) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"list_sticky_context", Json::object()},
      {"get_sticky_context", Json::object()},
      {"set_sticky_context", {{"key", "k"}, {"value", "v"}}},
      {"remove_sticky_context", {{"key", "k"}}},
      {"get_full_context", Json::object()},
      {"get_project_context", {{"sessionId", "s"}}},
      {"extract_context_before_compacting", {{"sessionId", "s"}, {"messagesJson", "[]"}}},
      {"log_context_failure", {{"sessionId", "s"}, {"contextType", "t"}, {"expected", "e"}, {"actual", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A new app for each command is essential: tables made by an earlier case would hide a command
    // that fails to create them.
    TestApp fresh({register_memory_commands});
    fresh.call(c.command, c.args);
    // Each command has to create all three tables, even those it does not need for its own work.
    for (const char* table : {"sticky_context", "compacting_archive", "context_failures"})
      EXPECT_NO_THROW(count_rows(fresh, table)) << table;
  }
}

TEST_F(StickyFixture, LoadFailsOnAPriorityThatIsNoInteger) {
  // The call is made for its side effect: it creates the table that the following INSERT needs.
  app.call("list_sticky_context");
  exec_sql(app, "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('a', 'b', NULL, 'x')");
  EXPECT_NE(app.call_error("list_sticky_context").find("priority"), std::string::npos);
  // No WHERE is needed, as the table holds a single row. SQLite stores the large number, and the
  // failure comes only when it is read as a 32-bit value.
  exec_sql(app, "UPDATE sticky_context SET priority = 4294967296");
  EXPECT_NE(app.call_error("get_sticky_context").find("out of range"), std::string::npos);
}

TEST_F(StickyFixture, MissingArgumentsAreRefused) {
  EXPECT_NE(app.call_error("set_sticky_context", {{"key", "k"}}).find("value"), std::string::npos);
  EXPECT_NE(app.call_error("remove_sticky_context", Json::object()).find("key"), std::string::npos);
}

// user_info must be the whole key, whereas the other kinds need their word with the colon and may
// have nothing after it. "cred:" is therefore a credential, but "cred" and "credit" are not.
TEST(StickyKind, ByExactPrefix) {
  struct Case {
    const char* key;
    StickyKind kind;
  } cases[] = {
      {"user_info", StickyKind::UserInfo}, {"user_info:x", StickyKind::Other},  {"User_info", StickyKind::Other},
      {"cred:", StickyKind::Credential},   {"cred:db", StickyKind::Credential}, {"cred", StickyKind::Other},
      {"credit", StickyKind::Other},       {"project:", StickyKind::Project},   {"Project:x", StickyKind::Other},
      {"rule:", StickyKind::Rule},         {"rules", StickyKind::Other},        {"", StickyKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(sticky_kind(c.key), c.kind) << c.key;
}

}  // namespace
}  // namespace tandrel::test
