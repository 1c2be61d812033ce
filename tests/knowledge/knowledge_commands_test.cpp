// The knowledge commands through the dispatcher against the test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/commands.h"
#include "kb_fixture.h"
#include "test_app.h"

namespace tandrel {
namespace {

using test::KbTest;
using test::SeedEntry;

// Every command that talks to the server, with arguments that pass the checks before it.
std::vector<std::pair<const char*, Json>> every_server_command() {
  // test_knowledge_connection is left out on purpose: it puts a prefix before connection errors
  // that these commands must not show, so the failure tests handle it separately. A new command
  // that talks to the server belongs in this list, otherwise neither failure test covers it.
  return {
      {"search_knowledge", {{"query", "x"}}},
      {"get_knowledge", {{"id", 1}}},
      {"save_knowledge", {{"entry", {{"category", "c"}, {"title", "t"}, {"content", "x"}}}}},
      {"get_knowledge_categories", Json::object()},
      {"get_recent_knowledge", Json::object()},
      {"get_tool_hints", {{"tool", "Bash"}}},
      {"format_tool_hints", {{"tool", "Bash"}}},
      {"auto_save_error_pattern",
       {{"errorHash", "h"}, {"errorMessage", "m"}, {"tool", "Bash"}, {"occurrenceCount", 3}}},
  };
}

class KnowledgeCommands : public KbTest {
 protected:
  // gtest builds a new fixture object for each test, so no app is shared between tests. As a
  // member it is constructed before SetUp() runs. The commands look at the environment when they
  // are called, which DatabaseSettingIsReadAtEveryCall checks, so variables set after construction
  // still take effect.
  test::KnowledgeApp app;

  // Search hits wrap the row as {"entry": ..., "relevance": ...}, while the recent list holds the
  // rows themselves; `nested` picks between the two shapes. The order is kept, so comparing the
  // result also checks the ranking.
  std::vector<std::string> titles(const Json& entries, bool nested = false) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back((nested ? e.at("entry") : e).at("title").get<std::string>());
    return out;
  }
};

TEST_F(KnowledgeCommands, SearchRanksByPriorityThenRelevanceWithinActiveEntries) {
  // Priority 1 ("Kritisch") comes first, before a more relevant entry of priority 3 ("Normal").
  seed({.category = "tipp", .title = "Docker Netzwerk", .content = "docker docker docker netzwerk", .priority = 3});
  seed({.category = "fehler", .title = "Docker Volume", .content = "volume rechte", .priority = 1});
  // This row matches "docker" but is archived, so it must be missing from every expected list
  // below. The Git row is the counterpart: active, but without the search word.
  seed({.category = "tipp", .title = "Docker alt", .content = "docker", .priority = 5, .status = "archived"});
  seed({.category = "tipp", .title = "Git Hooks", .content = "pre-commit", .priority = 9});

  struct Case {
    Json args;
    std::vector<std::string> expected;
  };
  // A null argument counts as not given, so null for category and limit gives the same two hits as
  // the bare query. An empty category is a real filter instead and finds nothing here, because no
  // row has that name. Limit 0 is accepted and gives an empty list, and an empty query finds
  // nothing rather than everything.
  const Case cases[] = {
      {{{"query", "docker"}}, {"Docker Volume", "Docker Netzwerk"}},
      {{{"query", "docker"}, {"category", nullptr}, {"limit", nullptr}}, {"Docker Volume", "Docker Netzwerk"}},
      {{{"query", "docker"}, {"category", "tipp"}}, {"Docker Netzwerk"}},
      {{{"query", "docker"}, {"category", "TIPP"}}, {"Docker Netzwerk"}},  // the column's collation
      {{{"query", "docker"}, {"category", ""}}, {}},
      {{{"query", "docker"}, {"limit", 1}}, {"Docker Volume"}},
      {{{"query", "docker"}, {"limit", 0}}, {}},
      {{{"query", ""}}, {}},
      {{{"query", "nichtvorhanden"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json hits = app.call("search_knowledge", c.args);
    EXPECT_EQ(titles(hits, true), c.expected);
  }

  // The category leaves just "Docker Netzwerk", hence the one hit in the printed line. The
  // trailing blank does not disturb the search but has to survive in the output.
  std::string out =
      test::stdout_of([&] { app.call("search_knowledge", {{"query", "Docker "}, {"category", "tipp"}}); });
  EXPECT_EQ(out, "🔍 Wissensbasis-Suche 'Docker ': 1 Treffer\n");  // the query as given

  Json hit = app.call("search_knowledge", {{"query", "netzwerk"}}).at(0);
  std::vector<std::string> keys;
  for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entry", "relevance"}));
  EXPECT_GT(hit.at("relevance").get<double>(), 0.0);
}

// With 25 matching rows the default cuts the list to 20, while an explicit 100 returns all 25. So
// 20 is a default and not an upper bound on what a caller may ask for.
TEST_F(KnowledgeCommands, SearchBindsTwentyWhenNoLimitIsGiven) {
  for (int i = 0; i < 25; ++i) seed({.title = "Eintrag " + std::to_string(i), .content = "gemeinsam"});
  EXPECT_EQ(app.call("search_knowledge", {{"query", "gemeinsam"}}).size(), 20u);
  EXPECT_EQ(app.call("search_knowledge", {{"query", "gemeinsam"}, {"limit", 100}}).size(), 25u);
}

// The entry carries a status and related ids although saving takes neither from the caller: the
// row reads back as "active" with related_ids null. Fields that are left out become null, except
// the priority, which falls back to 2.
TEST_F(KnowledgeCommands, SavedEntryReadsBackWithDefaultsAndNulls) {
  Json id;
  std::string out = test::stdout_of([&] {
    id = app.call("save_knowledge", {{"entry",
                                      {{"category", "notiz"},
                                       {"title", "Nur Pflicht"},
                                       {"content", "Inhalt"},
                                       {"status", "ignored"},
                                       {"related_ids", "1,2"}}}});
  });
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(out, "💾 Wissen gespeichert: Nur Pflicht (ID: " + id.dump() + ")\n");
  Json e;
  out = test::stdout_of([&] { e = app.call("get_knowledge", {{"id", id}}); });
  EXPECT_EQ(out, "");
  // The order of the keys is part of the expectation. It is not alphabetical, so it holds only as
  // long as Json keeps fields in the order in which they were written.
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "category", "title", "content", "tags", "priority", "status",
                                            "related_ids", "source", "created_at", "updated_at"}));
  EXPECT_EQ(e["id"], id);
  EXPECT_EQ(e["category"], "notiz");
  EXPECT_EQ(e["title"], "Nur Pflicht");
  EXPECT_EQ(e["content"], "Inhalt");
  EXPECT_TRUE(e["tags"].is_null());
  EXPECT_EQ(e["priority"], 2);
  EXPECT_EQ(e["status"], "active");
  EXPECT_TRUE(e["related_ids"].is_null());
  EXPECT_TRUE(e["source"].is_null());
  // Both times come from the same insert and must be equal. Nineteen characters is the length of
  // "2024-05-01 09:30:00", so neither a fraction nor a zone may follow the seconds.
  EXPECT_EQ(e["created_at"], e["updated_at"]);
  EXPECT_EQ(e["created_at"].get<std::string>().size(), 19u);

  Json full = app.call("save_knowledge", {{"entry",
                                           {{"category", "c"},
                                            {"title", "Alles"},
                                            {"content", "x"},
                                            {"tags", ""},
                                            {"priority", -4},
                                            {"source", "chat"}}}});
  Json f = app.call("get_knowledge", {{"id", full}});
  EXPECT_EQ(f["tags"], "");  // the empty text is stored, not NULL
  // Priorities are not clamped: a negative number is stored and read back unchanged.
  EXPECT_EQ(f["priority"], -4);
  EXPECT_EQ(f["source"], "chat");
  EXPECT_GT(full.get<std::int64_t>(), id.get<std::int64_t>());
}

TEST_F(KnowledgeCommands, GetKnowledgeIgnoresStatusAndAnswersNullForNoRow) {
  auto id = seed({.title = "Archiv",
                  .content = "alt",
                  .tags = "a,b",
                  .status = "archived",
                  .related_ids = "7",
                  .source = "hand",
                  .created_at = "2024-05-01 09:30:00.5",
                  .updated_at = "2024-06-02 10:00:00"});
  Json e = app.call("get_knowledge", {{"id", id}});
  EXPECT_EQ(e["status"], "archived");
  EXPECT_EQ(e["tags"], "a,b");
  EXPECT_EQ(e["related_ids"], "7");
  EXPECT_EQ(e["source"], "hand");
  // The row was seeded with half a second, "09:30:00.5"; the answer drops the fraction, so
  // created_at always has the same form for the page.
  EXPECT_EQ(e["created_at"], "2024-05-01 09:30:00");
  EXPECT_EQ(e["updated_at"], "2024-06-02 10:00:00");
  // The table holds just the row seeded above, so an id 1000 higher cannot exist. A missing row is
  // an ordinary answer, null, and not an error.
  EXPECT_TRUE(app.call("get_knowledge", {{"id", id + 1000}}).is_null());
}

TEST_F(KnowledgeCommands, SaveRefusesMalformedEntriesBeforeTouchingTheServer) {
  struct Case {
    Json entry;
    const char* expected;
  };
  const Case cases[] = {
      {Json("text"), "struct NewKnowledge"},
      {{{"category", "c"}, {"content", "x"}}, "title"},
      {{{"category", "c"}, {"title", "t"}, {"content", "x"}, {"priority", "hoch"}}, "priority"},
      {{{"category", "c"}, {"title", "t"}, {"content", "x"}, {"priority", 1.5}}, "priority"},
      {{{"category", "c"}, {"title", "t"}, {"content", 3}}, "content"},
  };
  // The message must name the argument, "entry", as well as the offending field or expected type,
  // so that a caller can tell where in the nested object the mistake lies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    std::string err = app.call_error("save_knowledge", {{"entry", c.entry}});
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_NE(err.find("entry"), std::string::npos) << err;
  }
  EXPECT_NE(app.call_error("save_knowledge", Json::object()).find("entry"), std::string::npos);
  // A key given twice, as a page's call text can hold it.
  auto [ok, err] = app.invoke("save_knowledge", R"({"entry":{"category":"c","title":"t","content":"x","title":"u"}})");
  // The call goes in as raw text because a Json object holds a key once and could not express the
  // repeated title. The second title must be reported, not silently win over the first.
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("doppeltes Feld `title`"), std::string::npos) << err;
  // None of the refused calls may have left a row, the one with the repeated key included. The
  // count goes through a connection of the test's own, past the commands under test.
  EXPECT_EQ(kb::as_int(admin().query("SELECT COUNT(*) FROM knowledge")[0][0]), 0);
}

TEST_F(KnowledgeCommands, CategoriesCountActiveEntriesLargestFirst) {
  // An empty table gives an empty array, not null, and listing categories prints nothing.
  std::string out = test::stdout_of([&] { EXPECT_EQ(app.call("get_knowledge_categories"), Json::array()); });
  EXPECT_EQ(out, "");
  for (int i = 0; i < 3; ++i) seed({.category = "fehler", .title = "f", .content = "x"});
  seed({.category = "tipp", .title = "t", .content = "x"});
  seed({.category = "alt", .title = "a", .content = "x", .status = "archived"});
  Json c = app.call("get_knowledge_categories");
  EXPECT_EQ(c, Json::parse(R"([{"name":"fehler","count":3},{"name":"tipp","count":1}])"));
}

TEST_F(KnowledgeCommands, CategoriesOfEqualCountComeInTheOrderOfTheirNames) {
  // Saved in an order that is neither alphabetical nor its reverse.
  for (const char* category : {"mitte", "zuletzt", "anfang", "nord", "berg", "xylo", "delta", "kern"})
    for (int i = 0; i < 2; ++i) seed({.category = category, .title = "t", .content = "x"});
  // "oft" gets three rows and "selten" one, on either side of the eight categories with two.
  // Sorting by name alone would fail here: "oft" has to come before "anfang", and "selten" after
  // "zuletzt".
  seed({.category = "oft", .title = "t", .content = "x"});
  for (int i = 0; i < 2; ++i) seed({.category = "oft", .title = "t", .content = "x"});
  seed({.category = "selten", .title = "t", .content = "x"});
  std::vector<std::string> names;
  for (const auto& c : app.call("get_knowledge_categories")) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"oft", "anfang", "berg", "delta", "kern", "mitte", "nord", "xylo",
                                             "zuletzt", "selten"}));
}

TEST_F(KnowledgeCommands, RecentEntriesByPriorityThenNewestUpdate) {
  EXPECT_EQ(app.call("get_recent_knowledge"), Json::array());
  seed({.category = "a", .title = "alt", .content = "x", .priority = 2, .updated_at = "2024-01-01 00:00:00"});
  seed({.category = "a", .title = "neu", .content = "x", .priority = 2, .updated_at = "2024-03-01 00:00:00"});
  // The oldest entry, but "Kritisch": the most important entries come first, the newest among equals.
  seed({.category = "b", .title = "wichtig", .content = "x", .priority = 1, .updated_at = "2023-01-01 00:00:00"});
  // A category whose name is the empty string. Asking for "" must find this row, which shows that
  // an empty category is a filter and does not mean "all categories".
  seed({.category = "", .title = "leer", .content = "x", .priority = 3});
  // Priority 1 would put this row at the head of category "a", so its absence from the first two
  // cases shows that archived rows are left out before the limit applies.
  seed({.category = "a", .title = "archiv", .content = "x", .priority = 1, .status = "archived"});
  // Saved within one second: the later entry counts as the newer.
  for (int i = 0; i < 8; ++i)
    seed({.category = "z",
          .title = "füll" + std::to_string(i),
          .content = "x",
          .priority = 4,
          .updated_at = "2024-05-01 00:00:00"});

  struct Case {
    Json args;
    std::vector<std::string> expected;
  };
  // The limit cuts after sorting: with 3 and no category, "wichtig" leads by priority 1, then
  // "neu" and "alt" follow with priority 2, newest first. In category "z" priority and time are
  // equal throughout, so the order of saving decides and the last three rows come out backwards.
  const Case cases[] = {
      {{{"category", "a"}}, {"neu", "alt"}},
      {{{"category", "a"}, {"limit", 1}}, {"neu"}},
      {{{"category", ""}}, {"leer"}},
      {{{"limit", 3}}, {"wichtig", "neu", "alt"}},
      {{{"limit", 0}}, {}},
      {{{"category", "z"}, {"limit", 3}}, {"füll7", "füll6", "füll5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(titles(app.call("get_recent_knowledge", c.args)), c.expected);
  }
  // Twelve active rows exist by now: "alt", "neu", "wichtig", "leer" and the eight fillers. Ten
  // come back, which is the default limit; passing null for it gives the same number.
  std::string out = test::stdout_of([&] { EXPECT_EQ(app.call("get_recent_knowledge").size(), 10u); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(app.call("get_recent_knowledge", {{"limit", nullptr}, {"category", nullptr}}).size(), 10u);
  // Zero is a valid limit, as shown above, but a negative or fractional one is refused with an
  // error that names the argument.
  EXPECT_NE(app.call_error("get_recent_knowledge", {{"limit", -1}}).find("limit"), std::string::npos);
  EXPECT_NE(app.call_error("get_recent_knowledge", {{"limit", 2.5}}).find("limit"), std::string::npos);
  EXPECT_NE(app.call_error("get_recent_knowledge", {{"category", 1}}).find("category"), std::string::npos);
}

TEST_F(KnowledgeCommands, ConnectionTestCountsEveryRow) {
  std::string out = test::stdout_of([&] {
    EXPECT_EQ(app.call("test_knowledge_connection"), "Verbunden! 0 Einträge in der Wissensbasis");
  });
  EXPECT_EQ(out, "✅ Wissensbasis verbunden: 0 Einträge\n");
  seed({.title = "a", .content = "x"});
  seed({.title = "b", .content = "x", .status = "archived"});
  // The archived row counts here, unlike in the searching and listing commands, which leave it
  // out.
  EXPECT_EQ(app.call("test_knowledge_connection"), "Verbunden! 2 Einträge in der Wissensbasis");
}

TEST_F(KnowledgeCommands, DatabaseSettingIsReadAtEveryCall) {
  // The same app object answers from the other database straight after setenv, so settings must
  // not be kept from one call to the next. Setting the name back leads to this test's own, empty
  // table again.
  setenv("CLAUDE_MYSQL_DB", "claude_alt", 1);
  EXPECT_EQ(titles(app.call("get_recent_knowledge")), (std::vector<std::string>{"Zweite Datenbank"}));
  setenv("CLAUDE_MYSQL_DB", "claude", 1);
  EXPECT_EQ(app.call("get_recent_knowledge"), Json::array());
}

TEST_F(KnowledgeCommands, ServerFailuresAnswerTheClientsText) {
  struct Env {
    const char* name;
    std::string value;
  };
  struct Case {
    const char* what;
    Env env;
    const char* expected;
  };
  // The cases fail at three stages: the login is refused, no connection comes about, or the login
  // works and the statement finds no table. The test replaces one variable per case, so the
  // failing stage is known.
  const Case cases[] = {
      {"wrong password", {"CLAUDE_MYSQL_PASS", "falsch"}, "Access denied for user 'claude'"},
      {"unreachable", {"CLAUDE_MYSQL_HOST", test::closed_host()}, "Can't connect to server on"},
      {"missing table", {"CLAUDE_MYSQL_DB", "claude_bare"}, "claude_bare.knowledge' doesn't exist"},
  };
  const auto commands = every_server_command();
  for (const auto& c : cases) {
    setenv(c.env.name, c.env.value.c_str(), 1);
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + name);
      std::string err = app.call_error(name, args);
      EXPECT_NE(err.find(c.expected), std::string::npos) << err;
      // Ordinary commands pass the client's text on without the connection prefix, even when the
      // connection itself failed.
      EXPECT_EQ(err.find("Verbindungsfehler"), std::string::npos) << err;
    }
    std::string test_err = app.call_error("test_knowledge_connection");
    // With the table missing, the connection was made and only the count failed, so
    // test_knowledge_connection must not speak of a connection error. In the other two cases its
    // message starts with the prefix, followed by the client's text.
    if (std::string(c.what) == "missing table") {
      EXPECT_NE(test_err.find("doesn't exist"), std::string::npos) << test_err;
      EXPECT_EQ(test_err.find("Verbindungsfehler"), std::string::npos) << test_err;
    } else {
      EXPECT_EQ(test_err.rfind("Verbindungsfehler: ", 0), 0u) << test_err;
      EXPECT_NE(test_err.find(c.expected), std::string::npos) << test_err;
    }
    // Puts the server's own value back before the next case; otherwise two settings would be wrong
    // at once and the expected text might come from the earlier one.
    setenv(c.env.name, test::kb_server_env().at(c.env.name).c_str(), 1);
  }
}

// A server that accepts and never greets, and one that logs in and then never answers: every
// knowledge command ends with an error within its limits and the worker is free again. The
// commands run side by side, so the test waits for one limit, not for one per command.
TEST_F(KnowledgeCommands, SilentOrStallingServerEndsEveryCommandWithAnError) {
  std::vector<std::pair<const char*, Json>> commands = every_server_command();
  commands.emplace_back("test_knowledge_connection", Json::object());
  // Every command in a thread of its own, and one more through a worker of the runtime.
  std::pair<bool, std::string> by_worker;
  // The error list gets its full size before the first thread starts, and each thread writes its
  // own element, so no lock is needed. `i` is captured by value because the loop changes it while
  // threads are running. The results, by_worker included, may be read only after the joins.
  auto run_all = [&] {
    std::vector<std::string> errors(std::size(commands));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(commands); ++i)
      threads.emplace_back([&, i] { errors[i] = app.call_error(commands[i].first, commands[i].second); });
    threads.emplace_back([&] { by_worker = app.invoke("get_recent_knowledge", "{}"); });
    for (auto& t : threads) t.join();
    return errors;
  };

  {
    test::SilentServer silent;
    // The variable is changed before run_all() starts its threads and restored after they are
    // joined, since setenv must not run alongside threads that read the environment. Being
    // declared after the server, it is also destroyed before it.
    test::ScopedEnv host("CLAUDE_MYSQL_HOST", silent.host().c_str());
    // The guard returned by lock() is a temporary and ends with this statement. Holding it across
    // run_all() would block commands that need the same state.
    app.knowledge().lock()->waits = {.connect = std::chrono::milliseconds(300)};
    auto errors = run_all();
    for (std::size_t i = 0; i < std::size(commands); ++i) {
      SCOPED_TRACE(std::string("silent: ") + commands[i].first);
      // The text names the limit of 300 ms, which shows that the shortened wait was in force and
      // not the production one.
      EXPECT_NE(errors[i].find("Zeitüberschreitung beim Verbindungsaufbau nach 300 ms"), std::string::npos)
          << errors[i];
    }
    // test_knowledge_connection was appended last, so the last element is its error, and here the
    // connection prefix is expected.
    EXPECT_EQ(errors.back().rfind("Verbindungsfehler: ", 0), 0u) << errors.back();
    EXPECT_FALSE(by_worker.first);
    EXPECT_NE(by_worker.second.find("Zeitüberschreitung"), std::string::npos) << by_worker.second;
  }
  {
    test::StallingServer stalling;
    test::ScopedEnv host("CLAUDE_MYSQL_HOST", stalling.host().c_str());
    // Assigning the whole struct also puts the connect wait back to its default, so the 300 ms of
    // the first block no longer apply. Only the wait for reads and writes is short now, because
    // this server does complete the login.
    app.knowledge().lock()->waits = {.io = std::chrono::seconds(1)};
    auto errors = run_all();
    for (std::size_t i = 0; i < std::size(commands); ++i) {
      SCOPED_TRACE(std::string("stalling: ") + commands[i].first);
      EXPECT_NE(errors[i].find("Lost connection"), std::string::npos) << errors[i];
      // Logged in: the failure is the statement's, not the connection's.
      EXPECT_EQ(errors[i].find("Verbindungs"), std::string::npos) << errors[i];
    }
    EXPECT_FALSE(by_worker.first);
    EXPECT_NE(by_worker.second.find("Lost connection"), std::string::npos) << by_worker.second;
  }
}

}  // namespace
}  // namespace tandrel
