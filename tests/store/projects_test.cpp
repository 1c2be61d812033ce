// Projects: saving, listing by last use, deleting, and switching with the current-project entry.
#include <regex>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::rows;
using storetest::scalar;

// Leaves out claude_md_path and description, which then load as null. The counter is whatever the
// caller passes, 0 by default.
Json project(const std::string& id, const std::string& name, const std::string& dir, const std::string& last_used,
             std::int64_t count = 0) {
  return {{"id", id},
          {"name", name},
          {"working_dir", dir},
          {"last_used", last_used},
          {"created_at", "2026-01-01T00:00:00.000Z"},
          {"session_count", count}};
}

// Keeps the list's order, so comparing the ids also checks the sorting by last use.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p["id"].get<std::string>());
  return ids;
}

// Tells a stamp set by a switch from one saved by a caller: "2026-03-01 10:00:00" matches,
// "2026-03-01T10:00:00.000Z" does not.
bool is_sqlite_datetime(const std::string& s) {
  static const std::regex re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)");
  return std::regex_match(s, re);
}

TEST(Projects, SaveListReplaceDelete) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("list_projects"), Json::array());

  // p1 and p2 share a working directory on purpose: the directory need not be unique, only the id
  // identifies a project.
  Json full = project("p1", "Eins", "/w/shared", "2026-02-01T00:00:00.000Z", 3);
  full["claude_md_path"] = "/w/shared/CLAUDE.md";
  full["description"] = "Beschreibung";
  app.call("save_project", {{"project", full}});
  app.call("save_project", {{"project", project("p2", "Zwei", "/w/shared", "2026-03-01T00:00:00.000Z")}});
  // The array form: all eight values in field order.
  app.call("save_project",
           {{"project", {"p3", "Drei", "/w/drei", nullptr, nullptr, "2026-01-01T00:00:00.000Z", "c", 1}}});

  Json list = app.call("list_projects");
  // Newest use first: March, February, January.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"p2", "p1", "p3"}));
  // stored_sessions was never saved; the listing adds it, and it is 0 because no session exists
  // yet.
  Json expected_p1 = {{"id", "p1"},
                      {"name", "Eins"},
                      {"working_dir", "/w/shared"},
                      {"claude_md_path", "/w/shared/CLAUDE.md"},
                      {"description", "Beschreibung"},
                      {"last_used", "2026-02-01T00:00:00.000Z"},
                      {"created_at", "2026-01-01T00:00:00.000Z"},
                      {"session_count", 3},
                      {"stored_sessions", 0}};
  EXPECT_EQ(list[1], expected_p1);
  EXPECT_EQ(list[0]["claude_md_path"], nullptr);
  EXPECT_EQ(list[0]["description"], nullptr);
  // The stamps are stored as given, without a check of their form.
  EXPECT_EQ(list[2]["created_at"], "c");

  // Saving an existing id replaces every column, the counter too.
  app.call("save_project", {{"project", project("p1", "Eins neu", "/w/eins", "2026-04-01T00:00:00.000Z", 0)}});
  list = app.call("list_projects");
  // The new stamp in April moves p1 from second place to the front.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"p1", "p2", "p3"}));
  // The saved 0 takes the place of the earlier 3; the two are neither added nor is the larger one
  // kept.
  EXPECT_EQ(list[0]["session_count"], 0);
  EXPECT_EQ(list[0]["claude_md_path"], nullptr);
  EXPECT_EQ(list[0]["name"], "Eins neu");

  EXPECT_EQ(app.call("delete_project", {{"id", "p2"}}), nullptr);
  // Deleting an id that does not exist succeeds too, so a repeated delete does no harm.
  EXPECT_EQ(app.call("delete_project", {{"id", "gibt-es-nicht"}}), nullptr);
  EXPECT_EQ(ids_of(app.call("list_projects")), (std::vector<std::string>{"p1", "p3"}));
}

TEST(Projects, ListingCountsTheSessionsOfEachDirectory) {
  test::TestApp app({register_store_commands});
  // The saved counter of 7 differs from the number of sessions made below, so a mix-up of the two
  // figures would show.
  app.call("save_project", {{"project", project("eins", "Eins", "/w/eins", "2026-02-01T00:00:00.000Z", 7)}});
  app.call("save_project", {{"project", project("zwei", "Zwei", "/w/zwei", "2026-01-01T00:00:00.000Z")}});
  // Two sessions match exactly; the subfolder and the path in other case must not count for
  // /w/eins.
  for (const char* dir : {"/w/eins", "/w/eins", "/w/eins/unter", "/W/EINS"})
    app.call("create_session", {{"title", "s"}, {"workingDir", dir}});
  // A session without a directory belongs to no project and must not be counted anywhere.
  app.call("create_session", {{"title", "ohne Projekt"}});

  Json list = app.call("list_projects");
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"eins", "zwei"}));
  // Exactly the sessions of the directory; switches to the project are another figure.
  EXPECT_EQ(list[0]["stored_sessions"], 2);
  EXPECT_EQ(list[0]["session_count"], 7);
  EXPECT_EQ(list[1]["stored_sessions"], 0);

  Json switched = app.call("switch_project", {{"projectId", "eins"}});
  // A switch raises the counter from 7 to 8 but makes no session, so this stays at 2.
  EXPECT_EQ(switched["stored_sessions"], 2);
  EXPECT_EQ(switched["session_count"], 8);
}

TEST(Projects, SwitchWorksOnAFreshDatabaseAndRecordsTheCurrentProject) {
  test::TestApp app({register_store_commands});
  // The starting condition: a fresh database lacks this table, so the switch has to make it before
  // it can write its entry.
  ASSERT_EQ(scalar(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sticky_context'"), 0);
  // Quotes in the name and backslashes in the path must be escaped when the entry is written as
  // JSON.
  app.call("save_project",
           {{"project", project("p1", "Mein \"Projekt\"", "C:\\w\\p1", "2026-01-01T00:00:00.000Z", 5)}});

  Json switched = app.call("switch_project", {{"projectId", "p1"}});
  EXPECT_EQ(switched["id"], "p1");
  // The saved 5 plus this switch; the answer already holds the updated values.
  EXPECT_EQ(switched["session_count"], 6);
  EXPECT_TRUE(is_sqlite_datetime(switched["last_used"])) << switched["last_used"];
  // The answer equals the stored row as the listing reads it, counter, time stamp and
  // stored_sessions included.
  EXPECT_EQ(app.call("list_projects")[0], switched);

  Json sticky = rows(app, "SELECT key, value, priority, updated_at FROM sticky_context");
  ASSERT_EQ(sticky.size(), 1u);
  EXPECT_EQ(sticky[0][0], "project:current");
  // Compared as text, so the order of the three keys and the absence of blanks are fixed as well.
  EXPECT_EQ(sticky[0][1], R"({"id":"p1","name":"Mein \"Projekt\"","working_dir":"C:\\w\\p1"})");
  EXPECT_EQ(sticky[0][2], 10);
  EXPECT_TRUE(is_sqlite_datetime(sticky[0][3])) << sticky[0][3];
  // The other context tables came with it.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('compacting_archive', 'context_failures')"),
            2);

  // Twice more: the counter rises by two; another project replaces the one entry.
  app.call("switch_project", {{"projectId", "p1"}});
  // 6 after the first switch, 7 after the unchecked one above, 8 here.
  EXPECT_EQ(app.call("switch_project", {{"projectId", "p1"}})["session_count"], 8);
  app.call("save_project", {{"project", project("p2", "Zwei", "/w/p2", "2026-01-01T00:00:00.000Z")}});
  app.call("switch_project", {{"projectId", "p2"}});
  // The entry has one fixed key, so switching to p2 overwrites p1's entry and there is never a
  // second current project.
  EXPECT_EQ(rows(app, "SELECT key, value FROM sticky_context"),
            Json::array({{"project:current", R"({"id":"p2","name":"Zwei","working_dir":"/w/p2"})"}}));
}

TEST(Projects, RemovingTheCurrentProjectEndsItAsTheCurrentOne) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("delete_project", {{"id", "p1"}}), nullptr);  // no context tables yet
  for (const char* id : {"p1", "p2"})
    app.call("save_project", {{"project", project(id, id, std::string("/w/") + id, "2026-01-01T00:00:00.000Z")}});
  app.call("switch_project", {{"projectId", "p1"}});
  // The note holds the id p1 as well, but under another key; removing p1 must go by the key and
  // not by the id alone. The other value is plain text, not JSON.
  storetest::exec(app,
                  "INSERT INTO sticky_context VALUES ('project:notiz', '{\"id\":\"p1\"}', 2, 'x'),"
                  " ('user:name', 'Ada', 2, 'x')");

  // Another project's removal leaves the current one; its own removal ends it, and only it.
  app.call("delete_project", {{"id", "p2"}});
  // The removed id is compared with the one in the entry: p2 is not p1, so the entry stays.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sticky_context WHERE key = 'project:current'"), 1);
  app.call("delete_project", {{"id", "p1"}});
  EXPECT_EQ(rows(app, "SELECT key FROM sticky_context ORDER BY key"), Json::array({{"project:notiz"}, {"user:name"}}));

  // An entry that is no JSON is no project of that id: the removal still goes through.
  storetest::exec(app, "INSERT INTO sticky_context VALUES ('project:current', 'kein json', 10, 'x')");
  app.call("save_project", {{"project", project("p3", "p3", "/w/p3", "2026-01-01T00:00:00.000Z")}});
  EXPECT_EQ(app.call("delete_project", {{"id", "p3"}}), nullptr);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM projects"), 0);
  // The unreadable entry cannot be tied to p3, so it is left in place.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sticky_context WHERE key = 'project:current'"), 1);
}

TEST(Projects, SwitchToAnUnknownIdWritesNothing) {
  test::TestApp app({register_store_commands});
  app.call("save_project", {{"project", project("Abc", "A", "/a", "2026-01-01T00:00:00.000Z")}});
  // Near misses of "Abc": ids match exactly, with no folding of case and no trimming, and the
  // message repeats the id as it was given.
  for (const char* id : {"abc", "ABC", "", "Abc "})
    EXPECT_EQ(app.call_error("switch_project", {{"projectId", id}}),
              std::string("Projekt '") + id + "' nicht gefunden");
  // Neither the time stamp nor the counter of the similar project has moved.
  EXPECT_EQ(rows(app, "SELECT last_used, session_count FROM projects"), Json::array({{"2026-01-01T00:00:00.000Z", 0}}));
  // The unknown id is noticed before the context tables are made, so a failed switch leaves the
  // schema alone too.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sticky_context'"), 0);
}

TEST(Projects, SwitchReadsTheWholeListAndAnUnreadableRowFailsIt) {
  test::TestApp app({register_store_commands});
  app.call("save_project", {{"project", project("p1", "Eins", "/w/1", "2026-01-01T00:00:00.000Z", 2)}});
  // SQLite keeps text that is no number as text even in an integer column, so the row can be
  // stored but not read as a count. The index counts from 0: session_count is the eighth column.
  storetest::exec(app, "INSERT INTO projects VALUES ('kaputt', 'K', '/k', NULL, NULL, 'l', 'c', 'viele')");
  // p1 itself is readable; the call fails on the other row, because the switch reads the list
  // after its update.
  EXPECT_EQ(app.call_error("switch_project", {{"projectId", "p1"}}),
            "Invalid column type Text at index: 7, name: session_count");
  EXPECT_EQ(app.call_error("list_projects"), "Invalid column type Text at index: 7, name: session_count");
  // The update of the first step stays; no current-project entry is written.
  Json row = rows(app, "SELECT last_used, session_count FROM projects WHERE id = 'p1'")[0];
  EXPECT_TRUE(is_sqlite_datetime(row[0])) << row[0];
  // The saved 2 plus the one step that had already been written when the list failed.
  EXPECT_EQ(row[1], 3);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sticky_context'"), 0);
}

TEST(Projects, MixedTimeFormsSortAsText) {
  test::TestApp app({register_store_commands});
  // From SQLite's clock in UTC, the same clock the switch is expected to stamp with.
  std::string today = scalar(app, "SELECT date('now')");
  // Saved by the UI early today (RFC 3339, "T" after the date) and never switched to ...
  app.call("save_project", {{"project", project("saved", "S", "/s", today + "T00:00:00.000Z")}});
  // ... against one switched to just now ("YYYY-MM-DD HH:MM:SS"): the blank sorts before "T".
  app.call("save_project", {{"project", project("switched", "W", "/w", "2000-01-01T00:00:00.000Z")}});
  // Gives a stamp such as "2026-03-01 15:00:00" against "2026-03-01T00:00:00.000Z". The first ten
  // characters agree and the eleventh decides, so the earlier project still lists first.
  Json switched = app.call("switch_project", {{"projectId", "switched"}});
  // After midnight UTC the dates themselves would differ and decide the order, and the blank
  // against the "T" would no longer be tested.
  if (switched["last_used"].get<std::string>().substr(0, 10) != today) GTEST_SKIP() << "the UTC date changed";
  EXPECT_EQ(ids_of(app.call("list_projects")), (std::vector<std::string>{"saved", "switched"}));
}

TEST(Projects, SwitchWithExistingContextTableKeepsOtherEntries) {
  test::TestApp app({register_store_commands});
  // The table is there before the first switch, which must use it as it stands and not make it
  // anew.
  storetest::exec(
      app,
      "CREATE TABLE sticky_context (key TEXT PRIMARY KEY, value TEXT NOT NULL, priority INTEGER DEFAULT 2, updated_at TEXT NOT NULL);"
      "INSERT INTO sticky_context VALUES ('user_info', 'ich', 1, 't');");
  app.call("save_project", {{"project", project("p", "P", "/p", "2026-01-01T00:00:00.000Z")}});
  app.call("switch_project", {{"projectId", "p"}});
  // The foreign entry keeps its priority of 1, and the current project is added beside it with 10.
  EXPECT_EQ(rows(app, "SELECT key, priority FROM sticky_context ORDER BY priority"),
            Json::array({{"user_info", 1}, {"project:current", 10}}));
}

}  // namespace
}  // namespace tandrel
