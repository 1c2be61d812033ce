// Monitor events: saving (with the seven-day trigger), loading newest first, by type, stats, clearing.
#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <set>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::rows;
using storetest::scalar;

// Fills just the four fields an event is saved with here; details, agent_id, session_id,
// duration_ms and error are left out and load back as null. event("e3", ts) gets the summary
// "s-e3".
Json event(const std::string& id, const std::string& ts, const std::string& type = "api_call") {
  return {{"id", id}, {"timestamp", ts}, {"event_type", type}, {"summary", "s-" + id}};
}

// Keeps the order of the list, so one comparison checks both which events came back and how they
// were sorted. An entry whose id is not a string throws.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"].get<std::string>());
  return ids;
}

// The stamps lie in the year 2999 so that the seven-day trigger cannot remove a row while the test
// runs.
TEST(Monitor, SaveLoadAndReplace) {
  test::TestApp app({register_store_commands});
  Json full = {{"id", "e1"},
               {"timestamp", "2999-01-01T10:00:00.000Z"},
               {"event_type", "tool"},
               {"summary", "Bash"},
               {"details", R"({"cmd":"ls"})"},
               {"agent_id", "a1"},
               {"session_id", "s1"},
               {"duration_ms", 1234},
               {"error", "kaputt"}};
  app.call("save_monitor_event", {{"event", full}});
  // Array form, optional values null.
  EXPECT_EQ(app.call("save_monitor_event",
                     {{"event",
                       {"e2", "2999-01-02T10:00:00.000Z", "hook", "H", nullptr, nullptr, nullptr, nullptr, nullptr}}}),
            nullptr);
  // Saved last but an hour older than e1, so it must list last; its capital T sets it apart from
  // e1's type "tool".
  app.call("save_monitor_event", {{"event", event("e3", "2999-01-01T09:00:00.000Z", "Tool")}});

  Json list = app.call("load_monitor_events");
  // Save order was e1, e2, e3; the stamps alone put e2 (2 January) first and e3 (09:00) behind e1
  // (10:00).
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"e2", "e1", "e3"}));
  EXPECT_EQ(list[1], full);
  // Unset values must be present as null: a missing key would make the objects unequal.
  EXPECT_EQ(list[0], (Json{{"id", "e2"},
                           {"timestamp", "2999-01-02T10:00:00.000Z"},
                           {"event_type", "hook"},
                           {"summary", "H"},
                           {"details", nullptr},
                           {"agent_id", nullptr},
                           {"session_id", nullptr},
                           {"duration_ms", nullptr},
                           {"error", nullptr}}));

  struct Case {
    std::string command;
    Json args;
    std::vector<std::string> ids;
  };
  // A limit of 0 gives an empty list, while null counts as no limit given. The type is matched
  // exactly, case included.
  std::vector<Case> cases = {
      {"load_monitor_events", {{"limit", 2}}, {"e2", "e1"}},
      {"load_monitor_events", {{"limit", 0}}, {}},
      {"load_monitor_events", {{"limit", nullptr}}, {"e2", "e1", "e3"}},
      {"load_monitor_events_by_type", {{"eventType", "tool"}}, {"e1"}},
      {"load_monitor_events_by_type", {{"eventType", "Tool"}}, {"e3"}},
      {"load_monitor_events_by_type", {{"eventType", "nix"}}, {}},
      {"load_monitor_events_by_type", {{"eventType", "tool"}, {"limit", 0}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(app.call(c.command, c.args)), c.ids) << c.command << c.args.dump();

  // The same id again replaces the row whole.
  app.call("save_monitor_event", {{"event", event("e1", "2999-01-03T00:00:00.000Z", "neu")}});
  // The second e1 carried no details, duration or error. Nulls here instead of the old 1234 and
  // "kaputt" show that nothing is merged from the earlier row.
  EXPECT_EQ(rows(app, "SELECT id, event_type, details, duration_ms, error FROM monitor_events WHERE id = 'e1'"),
            Json::array({{"e1", "neu", nullptr, nullptr, nullptr}}));
}

TEST(Monitor, DefaultLimits) {
  test::TestApp app({register_store_commands});
  // One statement makes e1 to e1100. The stamps sort as text, so the number is padded to four
  // digits: ".0002" comes before ".0010", whereas an unpadded "2" would come after "10".
  storetest::exec(app, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
    INSERT INTO monitor_events (id, timestamp, event_type, summary)
      SELECT 'e' || i, printf('2999-01-01T00:00:00.%04dZ', i), 'same', 's' FROM n;
  )");
  Json all = app.call("load_monitor_events");
  // 1100 rows are stored, so the default limit of 1000 leaves out the oldest hundred, e1 to e100.
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all[0]["id"], "e1100");
  EXPECT_EQ(app.call("load_monitor_events_by_type", {{"eventType", "same"}}).size(), 500u);
  // The 1000 is a default and no ceiling: a larger limit from the caller is honoured.
  EXPECT_EQ(app.call("load_monitor_events", {{"limit", 5000}}).size(), 1100u);
}

TEST(Monitor, SevenDayLineIsCheckedOnEachInsert) {
  test::TestApp app({register_store_commands});
  // Taken before the first save and from SQLite's own clock, so that the comparison further down
  // notices a change of the UTC date at any point in between.
  std::string cutoff_day_before = scalar(app, "SELECT date('now', '-7 days')");
  // Midnight is the earliest stamp of that day and so the hardest case. With a cut-off of
  // "2026-03-01" it is "2026-03-01T00:00:00.000Z", which has the cut-off as its prefix and is
  // therefore the greater text.
  std::string on_cutoff_day = scalar(app, "SELECT strftime('%Y-%m-%dT00:00:00.000Z', 'now', '-7 days')");
  std::string nine_days_ago = scalar(app, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-9 days')");
  std::string recent = scalar(app, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 minutes')");

  // An event already behind the line is removed by its own insert, and the save still succeeds.
  EXPECT_EQ(app.call("save_monitor_event", {{"event", event("old", nine_days_ago)}}), nullptr);
  // The null answer alone would not tell whether the row was kept; the count shows that it went.
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM monitor_events"), 0);
  // One on the cut-off day itself sorts after the cut-off text and stays.
  app.call("save_monitor_event", {{"event", event("edge", on_cutoff_day)}});

  // Old rows written while no insert ran stay until the next save.
  storetest::exec(app, "DROP TRIGGER cleanup_old_monitor_events");
  // Written straight into the table while the trigger is gone; with the trigger in place this row
  // would vanish on its own insert.
  storetest::exec(app, "INSERT INTO monitor_events (id, timestamp, event_type, summary) VALUES ('stale', '" +
                           nine_days_ago + "', 't', 's')");
  storetest::exec(app, kMainSchema);  // the trigger back, as the schema makes it
  // Loading does not filter by age: the nine-day-old row is still listed until an insert clears
  // it.
  EXPECT_EQ(ids_of(app.call("load_monitor_events")), (std::vector<std::string>{"edge", "stale"}));

  // The trigger looks at the whole table and not just at the new row, so saving "fresh" removes
  // "stale".
  app.call("save_monitor_event", {{"event", event("fresh", recent)}});
  // If midnight UTC passed meanwhile, the cut-off has moved on a day and "edge" may rightly be
  // gone, so the last check would say nothing.
  if (scalar(app, "SELECT date('now', '-7 days')") != cutoff_day_before)
    GTEST_SKIP() << "the UTC date changed during the test";
  EXPECT_EQ(ids_of(app.call("load_monitor_events")), (std::vector<std::string>{"fresh", "edge"}));
}

TEST(Monitor, StatsAndClear) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("get_monitor_stats"), Json::array());
  std::vector<std::string> lines;
  // Clearing an empty table is no error: it answers 0 and still prints its line.
  lines = storetest::stdout_lines([&] { EXPECT_EQ(app.call("clear_all_monitor_events"), 0); });
  EXPECT_EQ(lines, (std::vector<std::string>{"🗑️ 0 Monitor-Events gelöscht"}));

  int n = 0;
  // The running number gives the ids e0 to e5. They must differ, since a repeated id would replace
  // a row and lower the counts.
  for (const char* type : {"a", "b", "a", "c", "a", "b"})
    app.call("save_monitor_event", {{"event", event(fmt::format("e{}", n++), "2999-01-01T00:00:00.000Z", type)}});
  Json stats = app.call("get_monitor_stats");
  // The answer is a list of [type, count] pairs; the map makes the check independent of their
  // order.
  std::map<std::string, std::int64_t> by_type;
  for (const auto& pair : stats) {
    ASSERT_EQ(pair.size(), 2u);
    by_type[pair[0]] = pair[1];
  }
  EXPECT_EQ(by_type, (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 2}, {"c", 1}}));

  lines = storetest::stdout_lines([&] { EXPECT_EQ(app.call("clear_all_monitor_events"), 6); });
  EXPECT_EQ(lines, (std::vector<std::string>{"🗑️ 6 Monitor-Events gelöscht"}));
  EXPECT_EQ(app.call("load_monitor_events"), Json::array());
}

TEST(Monitor, EachExportIsANewFileOfTheUsersOwnInTheHomeFolder) {
  test::TestApp app({register_store_commands});
  // Not created yet on purpose: the failing export has to run before the folder exists.
  const auto home = app.dir / "home";
  // No home folder to write into: told, nothing written.
  EXPECT_NE(app.call_error("export_monitor_log", {{"format", "json"}, {"content", "{}"}}).find("Export fehlgeschlagen"),
            std::string::npos);
  std::filesystem::create_directories(home);

  // Several exports within one second: each its own file, none overwritten.
  std::vector<std::string> written;
  // Run back to back, these exports can fall within the same second, where the time in the name no
  // longer tells them apart.
  for (const char* content : {"eins", "zwei", "drei"})
    written.push_back(app.call("export_monitor_log", {{"format", "txt"}, {"content", content}}).get<std::string>());
  written.push_back(app.call("export_monitor_log", {{"format", "json"}, {"content", "[]"}}).get<std::string>());
  ASSERT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 4u);
  // The time goes down to the second, and an optional number may follow, as in
  // monitor-log-2026-03-01_10-00-00-1.txt.
  const std::regex name(R"(monitor-log-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d+)?\.(txt|json))");
  std::vector<std::string> contents;
  for (const auto& path : written) {
    const std::filesystem::path p(path);
    EXPECT_EQ(p.parent_path(), home);
    EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << path;
    // Exactly read and write for the owner, 0600; any right for group or others fails. The mask
    // drops bits outside the ordinary nine.
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << path;
    std::ifstream in(p);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Read back in the order of writing, so a later export that had overwritten an earlier one would
  // show up as a wrong text.
  EXPECT_EQ(contents, (std::vector<std::string>{"eins", "zwei", "drei", "[]"}));
  EXPECT_EQ(std::filesystem::path(written.back()).extension(), ".json");

  // Only the two formats; the name is never the caller's.
  EXPECT_EQ(app.call_error("export_monitor_log", {{"format", "../../x"}, {"content", ""}}),
            "Unbekanntes Exportformat: ../../x");
}

}  // namespace
}  // namespace tandrel
