// The audit log through its three commands, on a real database file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "app/commands.h"
#include "store/database.h"
#include "test_app.h"

namespace tandrel {
namespace {

// Plain helper rather than a gtest fixture, so a test can build several. Each starts with an empty
// audit log, which the loops that create one app per case rely on.
struct AuditApp : test::TestApp {
  AuditApp() : test::TestApp({register_guard_commands}) {}

  Json entry(const char* category, const char* action, bool auto_corrected = false) {
    return {{"category", category},
            {"action", action},
            {"itemId", "item-1"},
            {"itemName", "Name"},
            {"autoCorrected", auto_corrected}};
  }

  // Bypasses the command, so a test can store spellings and timestamps that add_audit_entry would
  // refuse or set itself. The handle from lock() is a temporary and is gone at the end of the
  // statement, before the next command runs.
  void insert_raw(const std::string& sql) { app.db->lock()->exec(sql); }

  // COUNT(*) without GROUP BY yields exactly one row even for an empty table, so the result of
  // step() needs no check.
  std::int64_t rows() {
    auto db = app.db->lock();
    auto st = db->prepare("SELECT COUNT(*) FROM audit_log");
    st.step();
    return st.integer(0);
  }
};

// Follows the TZ in force at the call. tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 5
// give 2026-01-05, the form in which a stored timestamp begins.
std::string local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string utc_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TEST(Audit, AddedEntryAsListed) {
  AuditApp app;
  Json args = {{"category", "guard_rail"},
               {"action", "create"},
               {"itemId", "perm-7"},
               {"itemName", "npm install *"},
               {"oldValue", "a"},
               {"newValue", {{"z", 1}, {"a", Json::array({true, nullptr})}}},
               {"reason", "Nutzer hat erlaubt"},
               {"autoCorrected", true}};
  EXPECT_EQ(app.call("add_audit_entry", args), Json(nullptr));

  {
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT category, action, old_value, new_value, auto_corrected, session_id FROM audit_log");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "guardrail");
    EXPECT_EQ(st.text(1), "create");
    EXPECT_EQ(st.text(2), "\"a\"");  // a JSON string keeps its quotes
    EXPECT_EQ(st.text(3), R"({"z":1,"a":[true,null]})");
    EXPECT_EQ(st.integer(4), 1);
    EXPECT_TRUE(st.is_null(5));
  }

  Json log = app.call("get_audit_log");
  ASSERT_EQ(log.size(), 1u);
  const Json& e = log[0];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "category", "action", "item_id", "item_name",
                                            "old_value", "new_value", "reason", "auto_corrected", "session_id"}));
  EXPECT_TRUE(std::regex_match(e["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(
      std::regex_match(e["timestamp"].get<std::string>(),
                       std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?[+-]\d{2}:\d{2})")))
      << e["timestamp"];
  EXPECT_EQ(e["category"], "guard_rail");
  EXPECT_EQ(e["action"], "create");
  EXPECT_EQ(e["item_id"], "perm-7");
  EXPECT_EQ(e["item_name"], "npm install *");
  EXPECT_EQ(e["old_value"], "a");
  EXPECT_EQ(e["new_value"].dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(e["reason"], "Nutzer hat erlaubt");
  EXPECT_EQ(e["auto_corrected"], true);
  EXPECT_EQ(e["session_id"], nullptr);

  // Null optionals count as absent.
  Json plain = app.entry("memory", "disable");
  plain["oldValue"] = nullptr;
  plain["reason"] = nullptr;
  app.call("add_audit_entry", plain);
  // Chosen by category, not by position, because both entries may carry nearly the same time.
  // Without a match second would stay null and the null comparisons would still hold; the checks
  // of auto_corrected and action catch that.
  Json second;
  for (const auto& x : app.call("get_audit_log"))
    if (x["category"] == "memory") second = x;
  EXPECT_EQ(second["old_value"], nullptr);
  EXPECT_EQ(second["new_value"], nullptr);
  EXPECT_EQ(second["reason"], nullptr);
  EXPECT_EQ(second["auto_corrected"], false);
  EXPECT_EQ(second["action"], "disable");
}

TEST(Audit, EveryCategoryAndActionRoundTrips) {
  const std::pair<const char*, const char*> categories[] = {
      {"guard_rail", "guardrail"}, {"pattern", "pattern"}, {"hook", "hook"},    {"skill", "skill"},
      {"setting", "setting"},      {"mcp", "mcp"},         {"memory", "memory"}};
  const char* actions[] = {"create", "update", "delete", "enable", "disable"};
  for (const auto& [arg, stored] : categories) {
    for (const char* action : actions) {
      SCOPED_TRACE(std::string(arg) + "/" + action);
      AuditApp app;
      app.call("add_audit_entry", app.entry(arg, action));
      auto db = app.app.db->lock();
      auto st = db->prepare("SELECT category, action FROM audit_log");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.text(0), stored);
      EXPECT_EQ(st.text(1), action);
    }
  }
  AuditApp app;
  for (const auto& [arg, stored] : categories) app.call("add_audit_entry", app.entry(arg, "update"));
  // A set, since the order among entries made in quick succession does not matter here. If, say,
  // the stored "guardrail" were not recognised, it would be answered as "setting" and the set
  // would have only six members.
  std::set<std::string> answered;
  for (const auto& e : app.call("get_audit_log")) answered.insert(e["category"].get<std::string>());
  EXPECT_EQ(answered, (std::set<std::string>{"guard_rail", "pattern", "hook", "skill", "setting", "mcp", "memory"}));
}

// The order of the checks shows in the messages: argument types come first, then the category,
// then the action. With category "bogus" and a numeric itemId the error names itemId; with "nope"
// and "Create" it names the category.
TEST(Audit, UnknownTextsAndBadArgumentsStoreNothing) {
  struct Case {
    Json args;
    std::string error;
  };
  AuditApp app;
  // Names must match exactly: no change of case, no trimming, and the stored spelling "guardrail"
  // is no valid argument either.
  const Case cases[] = {
      {app.entry("GuardRail", "create"), "Unbekannte Kategorie: GuardRail"},
      {app.entry("guardrail", "create"), "Unbekannte Kategorie: guardrail"},
      {app.entry("Hook", "create"), "Unbekannte Kategorie: Hook"},
      {app.entry(" hook", "create"), "Unbekannte Kategorie:  hook"},
      {app.entry("hook", "Create"), "Unbekannte Aktion: Create"},
      {app.entry("nope", "Create"), "Unbekannte Kategorie: nope"},
      {{{"category", "hook"}, {"action", "create"}, {"itemId", "i"}, {"itemName", "n"}},
       "Befehl add_audit_entry fehlt das erforderliche Argument autoCorrected"},
      {{{"category", "hook"}, {"action", "create"}, {"itemId", "i"}, {"itemName", "n"}, {"autoCorrected", "yes"}},
       "Ungültiges Argument `autoCorrected` für Befehl `add_audit_entry`: ungültiger Typ: Zeichenkette \"yes\", "
       "erwartet Wahrheitswert"},
      {{{"category", "bogus"}, {"action", "create"}, {"itemId", 1}, {"itemName", "n"}, {"autoCorrected", false}},
       "Ungültiges Argument `itemId` für Befehl `add_audit_entry`: ungültiger Typ: Zahl 1, erwartet Zeichenkette"},
      {{{"category", "hook"},
        {"action", "create"},
        {"itemId", "i"},
        {"itemName", "n"},
        {"reason", 2},
        {"autoCorrected", false}},
       "Ungültiges Argument `reason` für Befehl `add_audit_entry`: ungültiger Typ: Zahl 2, erwartet Zeichenkette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(app.call_error("add_audit_entry", c.args), c.error);
  }
  // All cases share one app, so this single count covers every refused call.
  EXPECT_EQ(app.rows(), 0);

  for (const Json& limit : {Json(-1), Json(1.5), Json("10"), Json(true)}) {
    SCOPED_TRACE(limit.dump());
    std::string err = app.call_error("get_audit_log", {{"limit", limit}});
    EXPECT_EQ(err.rfind("Ungültiges Argument `limit` für Befehl `get_audit_log`: ", 0), 0u) << err;
  }
}

// Odd content is replaced here, not refused: an unknown category reads as "setting", an unknown
// action as "update", and text that is no JSON as null. All four rows must stay in the list.
TEST(Audit, RowsOfOtherWritersAreReadLeniently) {
  AuditApp app;
  // The inserts name no columns, so the eleven values must follow the table's order. The
  // timestamps fall from r1 to r4, which makes log[0] to log[3] those rows in turn. In r4 the
  // precision of %.*c repeats the character, giving 100000 opening and as many closing brackets.
  app.insert_raw(R"(
    INSERT INTO audit_log VALUES ('r1', '2026-01-05T10:00:00+01:00', 'foo', 'bar', 'i', 'n', 'not json', '{"k":[1,2]}', NULL, 5, 'chat-1');
    INSERT INTO audit_log VALUES ('r2', '2026-01-04T10:00:00+01:00', 'guard_rail', 'enable', 'i', 'n', NULL, '"x"', 'r', 0, NULL);
    INSERT INTO audit_log VALUES ('r3', '2026-01-03T10:00:00+01:00', 'GuardRail', 'Delete', 'i', 'n', '', NULL, NULL, -1, NULL);
    INSERT INTO audit_log VALUES ('r4', '2026-01-02T10:00:00+01:00', 'setting', 'update', 'i', 'n',
                                  printf('%.*c', 100000, '[') || printf('%.*c', 100000, ']'),
                                  '[1]', NULL, 0, NULL);
  )");
  Json log = app.call("get_audit_log");
  ASSERT_EQ(log.size(), 4u);
  // Nested deeper than any outside JSON may be: no value, like text that is no JSON.
  EXPECT_EQ(log[3]["old_value"], nullptr);
  EXPECT_EQ(log[3]["new_value"], Json::array({1}));
  EXPECT_EQ(log[0]["id"], "r1");
  EXPECT_EQ(log[0]["category"], "setting");
  EXPECT_EQ(log[0]["action"], "update");
  EXPECT_EQ(log[0]["old_value"], nullptr);
  EXPECT_EQ(log[0]["new_value"], Json::parse(R"({"k":[1,2]})"));
  // Any value but zero counts as true in the list: 5 in this row, -1 in r3.
  EXPECT_EQ(log[0]["auto_corrected"], true);
  EXPECT_EQ(log[0]["session_id"], "chat-1");
  EXPECT_EQ(log[1]["category"], "guard_rail");
  EXPECT_EQ(log[1]["action"], "enable");
  EXPECT_EQ(log[1]["new_value"], "x");
  EXPECT_EQ(log[2]["category"], "setting");
  EXPECT_EQ(log[2]["action"], "update");
  EXPECT_EQ(log[2]["old_value"], nullptr);
  EXPECT_EQ(log[2]["auto_corrected"], true);
}

// Unlike an odd text, a column of the wrong type makes a row unreadable. It is left out with one
// line on stdout, while the rows around it are still listed.
TEST(Audit, AnUnreadableRowCostsOnlyItself) {
  struct Case {
    const char* row;  // between the two readable rows, as another writer left it
    const char* log;
  };
  // 2147483648 is 2^31, one more than a 32-bit signed integer holds. The last row has two bad
  // columns, id and action; the message names index 0, and as the id itself is unreadable it
  // cannot name the entry.
  const Case cases[] = {
      {"('b1', '2026-01-02', 'hook', 'create', 'i', 'n', NULL, NULL, NULL, NULL, NULL)",
       "⚠️ Audit-Eintrag b1 übersprungen (nicht lesbar): Invalid column type Null at index: 9, name: auto_corrected\n"},
      {"('b2', '2026-01-02', 'hook', 'create', 'i', 'n', NULL, NULL, NULL, 2147483648, NULL)",
       "⚠️ Audit-Eintrag b2 übersprungen (nicht lesbar): Integral value out of range at index 9: 2147483648\n"},
      {"('b3', '2026-01-02', 'hook', 'create', 'i', 'n', NULL, NULL, NULL, 0.5, NULL)",
       "⚠️ Audit-Eintrag b3 übersprungen (nicht lesbar): Invalid column type Real at index: 9, name: auto_corrected\n"},
      {"('b4', '2026-01-02', 'hook', 'create', 'i', 'n', NULL, NULL, X'01', 0, NULL)",
       "⚠️ Audit-Eintrag b4 übersprungen (nicht lesbar): Invalid column type Blob at index: 8, name: reason\n"},
      {"(X'00FF', '2026-01-02', 'hook', X'02', 'i', 'n', NULL, NULL, NULL, 0, NULL)",
       "⚠️ Audit-Eintrag ohne lesbare ID übersprungen: Invalid column type Blob at index: 0, name: id\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    AuditApp app;
    test::sqlite3_program(app.db_path(),
                          std::string("INSERT INTO audit_log VALUES ") +
                              "('new', '2026-01-03', 'hook', 'create', 'i', 'n', NULL, NULL, NULL, 0, NULL), " + c.row +
                              ", ('old', '2026-01-01', 'skill', 'delete', 'i', 'n', NULL, NULL, NULL, 1, NULL);");
    const std::pair<Json, std::vector<std::string>> limits[] = {
        {Json::object(), {"new", "old"}},
        {{{"limit", 2}}, {"new", "old"}},  // the unreadable row takes no place in the list
        {{{"limit", 1}}, {"new"}},
    };
    for (const auto& [args, ids] : limits) {
      testing::internal::CaptureStdout();
      Json log = app.call("get_audit_log", args);
      std::string out = testing::internal::GetCapturedStdout();
      std::vector<std::string> got;
      for (const auto& e : log) got.push_back(e["id"]);
      EXPECT_EQ(got, ids) << args;
      // By date the broken row lies between "new" and "old". A list with both ids has passed it
      // and logged it once; with limit 1 reading ends at "new" and nothing is printed.
      EXPECT_EQ(out, ids.size() > 1 ? c.log : "") << args;
    }
    // The total includes the broken row, since stats count what is in the table, not what can be
    // listed.
    EXPECT_EQ(app.call("get_audit_stats")["total"], 3);
  }
  AuditApp app;
  app.insert_raw("DROP TABLE audit_log");
  EXPECT_EQ(app.call_error("get_audit_log"), "no such table: audit_log");
  EXPECT_EQ(app.call_error("get_audit_stats"), "no such table: audit_log");
  EXPECT_EQ(app.call_error("add_audit_entry", app.entry("hook", "create")), "no such table: audit_log");
}

TEST(Audit, NewestFirstByTimestampTextWithLimit) {
  AuditApp app;
  {
    auto db = app.app.db->lock();
    for (int i = 0; i < 60; ++i) {
      auto st = db->prepare(
          "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name) VALUES (?1, ?2, 'hook', "
          "'create', 'i', 'n')");
      // Inserted out of order so that only the timestamp can give the order.
      int n = (i * 37) % 60;
      st.bind(1, fmt::format("e{:02}", n)).bind(2, fmt::format("2026-02-01T10:{:02}:00+01:00", n));
      st.run();
    }
  }
  // Without a limit 50 entries come, so e59 down to e10 are listed and the ten oldest are left
  // out.
  Json all = app.call("get_audit_log");
  ASSERT_EQ(all.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(all[i]["id"], fmt::format("e{:02}", 59 - i));
  EXPECT_EQ(app.call("get_audit_log", {{"limit", nullptr}}).size(), 50u);
  EXPECT_EQ(app.call("get_audit_log", {{"limit", 0}}), Json::array());
  Json three = app.call("get_audit_log", {{"limit", 3}});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0]["id"], "e59");
  EXPECT_EQ(three[2]["id"], "e57");
  EXPECT_EQ(app.call("get_audit_log", {{"limit", 1000}}).size(), 60u);
  // 2^64 - 1 does not fit a signed 64-bit integer; it must act as a very high limit, not as an
  // error or a negative number.
  EXPECT_EQ(app.call("get_audit_log", {{"limit", 18446744073709551615ull}}).size(), 60u);
}

TEST(Audit, StatsCountTodayByTheLocalDate) {
  {
    AuditApp app;
    EXPECT_EQ(app.call("get_audit_stats").dump(), R"({"total":0,"auto_corrected":0,"today":0})");
  }
  // Far east and far west of UTC: at any moment at least one of them has another date than UTC.
  for (const char* tz : {"<+14>-14", "<-12>12"}) {
    SCOPED_TRACE(tz);
    // In a POSIX TZ the sign is reversed: <+14>-14 lies 14 hours ahead of UTC, <-12>12 twelve
    // behind. At 05:00 UTC the first has 19:00 of the same day, the second 17:00 of the day
    // before. The zone has to be set before the dates below are taken.
    test::ScopedTimeZone zone(tz);
    // Another attempt starts with a new app, since the expected counts hold only if the local date
    // stays the same until the stats are read.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::time_t now = std::time(nullptr);
      std::string today = local_date(now);
      std::string utc_today = utc_date(now);
      // Both zones have a fixed offset, so 86400 seconds lead exactly to the neighbouring date.
      std::string yesterday = local_date(now - 86400);
      std::string tomorrow = local_date(now + 86400);

      AuditApp app;
      app.call("add_audit_entry", app.entry("hook", "create", true));
      app.call("add_audit_entry", app.entry("hook", "update", false));
      // Row t tells comparing text from converting times: twelve hours behind UTC, tomorrow at
      // 00:00:01 UTC is still today at 12:00:01, yet it must not count. Row u holds 2 in
      // auto_corrected, which the list reads as true but the stats leave out.
      app.insert_raw(fmt::format(
          "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name, auto_corrected) VALUES "
          "('y', '{}T23:59:00{}', 'hook', 'create', 'i', 'n', 1),"
          "('t', '{}T00:00:01+00:00', 'hook', 'create', 'i', 'n', 0),"
          "('u', '{}T12:00:00+00:00', 'hook', 'create', 'i', 'n', 2)",
          yesterday, "+14:00", tomorrow, utc_today));
      Json stats = app.call("get_audit_stats");
      if (local_date(std::time(nullptr)) != today) continue;  // crossed local midnight meanwhile
      // The two entries made by command count, and row u when the UTC date happens to be the local
      // one; y and t do not.
      std::int64_t expected_today = 2 + (utc_today == today ? 1 : 0);
      EXPECT_EQ(stats.dump(), fmt::format(R"({{"total":5,"auto_corrected":2,"today":{}}})", expected_today));
      // The entries made now carry the local date.
      Json log = app.call("get_audit_log");
      int with_today = 0;
      for (const auto& e : log) with_today += e["timestamp"].get<std::string>().rfind(today, 0) == 0;
      EXPECT_EQ(with_today, expected_today);
      break;
    }
  }
}

}  // namespace
}  // namespace tandrel
