// Sessions: the record, the active session, listing, updates, statistics and the bridge's helpers.
#include "store/sessions.h"

#include <set>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::insert_session_row;
using storetest::is_local_stamp;
using storetest::rows;
using storetest::scalar;
using storetest::stdout_lines;

// Keeps the object's own iteration order. The tests below expect "id" before "claude_session_id",
// so they also check that Json keeps keys in the order they were written rather than sorted.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Reduces a listing to its ids in the order answered, so that order and selection are checked in
// one comparison.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["id"].get<std::string>());
  return ids;
}

TEST(Sessions, ATitleOfMoreThanTwoHundredCharactersIsRefusedAndNothingStored) {
  test::TestApp app({register_store_commands});
  // Repeats a whole string, since std::string's fill constructor repeats a single char and "ä"
  // takes two bytes in UTF-8, "🗂" four.
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string title;
    std::string error;  // empty: stored whole
  };
  // The limit counts characters, not bytes: 200 times "🗂" is 800 bytes and passes, while 201 times
  // "a" is only 201 bytes and is refused. The error names the counted characters too, 10000 for a
  // title of 20000 bytes.
  const Case cases[] = {
      {repeat("a", 200), ""},
      {repeat("ä", 200), ""},  // 400 bytes, 200 characters
      {repeat("🗂", 200), ""},
      {repeat("a", 201), "Session-Titel zu lang: 201 Zeichen, höchstens 200"},
      {repeat("ä", 10000), "Session-Titel zu lang: 10000 Zeichen, höchstens 200"},
  };
  int stored = 0;
  for (const auto& c : cases) {
    // Cutting at 8 bytes splits no character here: it leaves eight "a", four "ä" or two "🗂".
    SCOPED_TRACE(c.title.substr(0, 8));
    if (c.error.empty()) {
      EXPECT_EQ(app.call("create_session", {{"title", c.title}})["title"], c.title);
      ++stored;
    } else {
      EXPECT_EQ(app.call_error("create_session", {{"title", c.title}}), c.error);
    }
    // Checked after each case, so a refused title that still left a row would show at once. The
    // count stays at 3 through the last two cases.
    EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sessions"), stored);
  }
}

TEST(Sessions, CreateAnswersTheNewRecordAndMakesItActive) {
  test::TestApp app({register_store_commands});
  Json s;
  auto lines = stdout_lines([&] { s = app.call("create_session", {{"title", "Erste"}}); });
  // The order of the fields is part of the answer, not just their presence.
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"id", "claude_session_id", "title", "working_dir", "message_count",
                                                  "token_input", "token_output", "cost_usd", "status", "created_at",
                                                  "updated_at", "last_message"}));
  std::string id = s["id"];
  EXPECT_TRUE(storetest::is_uuid_v4(id)) << id;
  EXPECT_EQ(s["claude_session_id"], nullptr);
  EXPECT_EQ(s["title"], "Erste");
  EXPECT_EQ(s["working_dir"], nullptr);
  EXPECT_EQ(s["message_count"], 0);
  EXPECT_EQ(s["token_input"], 0);
  EXPECT_EQ(s["token_output"], 0);
  // A cost of zero must stay a floating point number, written as 0.0 in the JSON and not as 0.
  EXPECT_TRUE(s["cost_usd"].is_number_float());
  EXPECT_NE(s.dump().find("\"cost_usd\":0.0"), std::string::npos) << s.dump();
  EXPECT_EQ(s["status"], "active");
  EXPECT_TRUE(is_local_stamp(s["created_at"])) << s["created_at"];
  EXPECT_TRUE(is_local_stamp(s["updated_at"])) << s["updated_at"];
  // The first 19 characters reach to the second, as in 2026-01-01T10:00:00, and leave out what
  // follows. Both stamps may fall within the same second, hence less or equal.
  EXPECT_LE(s["created_at"].get<std::string>().substr(0, 19), s["updated_at"].get<std::string>().substr(0, 19));
  EXPECT_EQ(s["last_message"], nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"📝 Neue Session: Erste (" + id + ")"}));

  // Whole records are compared: what create_session answered must be what the table gives back, by
  // way of the active setting and by id.
  EXPECT_EQ(app.call("get_active_session"), s);
  EXPECT_EQ(app.call("get_session", {{"id", id}}), s);
  EXPECT_EQ(app.call("get_setting", {{"key", "active_session_id"}}), id);
  // Asks the table itself, so that an empty text stored in place of NULL would show.
  EXPECT_EQ(scalar(app, "SELECT working_dir IS NULL FROM sessions"), 1);

  // Each new session takes over as the active one. A null directory, below, counts as one left
  // out.
  Json with_dir = app.call("create_session", {{"title", "Zweite"}, {"workingDir", "/home/u/p"}});
  EXPECT_EQ(with_dir["working_dir"], "/home/u/p");
  EXPECT_EQ(app.call("get_active_session")["id"], with_dir["id"]);
  EXPECT_EQ(app.call("create_session", {{"title", "Dritte"}, {"workingDir", nullptr}})["working_dir"], nullptr);
}

TEST(Sessions, UnknownIdsAnswerNull) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("get_session", {{"id", "nope"}}), nullptr);
  EXPECT_EQ(app.call("get_active_session"), nullptr);  // setting absent
  // The setting can lack a usable session in three ways: absent, empty or naming an id that no row
  // has. All three answer null instead of an error.
  app.call("set_setting", {{"key", "active_session_id"}, {"value", ""}});
  EXPECT_EQ(app.call("get_active_session"), nullptr);  // empty
  app.call("set_setting", {{"key", "active_session_id"}, {"value", "gone"}});
  EXPECT_EQ(app.call("get_active_session"), nullptr);  // names no session
  // Statistics for an unknown session succeed without effect. The count below shows that they do
  // not create the row either.
  EXPECT_EQ(
      app.call("update_session_stats",
               {{"sessionId", "nope"}, {"tokenInput", 1}, {"tokenOutput", 1}, {"costUsd", 1}, {"messageCount", 1}}),
      nullptr);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sessions"), 0);
}

TEST(Sessions, ListingByDirectoryAndLimit) {
  test::TestApp app({register_store_commands});
  // The days run 1, 3, 2, 4, so the order of insertion differs from the expected newest first: s4,
  // s2, s3, s1. s3 has an empty directory and s4 none at all, which the filter must tell apart.
  insert_session_row(app, "s1", "a-alt", "/a", "2026-01-01T10:00:00+02:30");
  insert_session_row(app, "s2", "a-neu", "/a", "2026-01-03T10:00:00+02:30");
  insert_session_row(app, "s3", "leer", "", "2026-01-02T10:00:00+02:30");
  insert_session_row(app, "s4", "ohne", std::nullopt, "2026-01-04T10:00:00+02:30");

  struct Case {
    Json args;
    std::vector<std::string> ids;
  };
  // A null or absent directory does not filter, but "" does and finds s3 alone, not s4 with its
  // NULL. Matching is case-sensitive. A limit of 0 means no rows, not the default. The offset is
  // applied after the filter and before the limit: limit 2 and offset 1 skip s4 and give s2, s3.
  // An offset past the end gives an empty list.
  std::vector<Case> cases = {
      {Json::object(), {"s4", "s2", "s3", "s1"}},
      {{{"limit", nullptr}, {"workingDir", nullptr}}, {"s4", "s2", "s3", "s1"}},
      {{{"limit", 2}}, {"s4", "s2"}},
      {{{"limit", 0}}, {}},
      {{{"workingDir", "/a"}}, {"s2", "s1"}},
      {{{"workingDir", "/a"}, {"limit", 1}}, {"s2"}},
      {{{"workingDir", ""}}, {"s3"}},
      {{{"workingDir", "/A"}}, {}},
      {{{"limit", 2}, {"offset", 1}}, {"s2", "s3"}},
      {{{"offset", 3}}, {"s1"}},
      {{{"offset", 4}}, {}},
      {{{"workingDir", "/a"}, {"offset", 1}}, {"s1"}},
      {{{"offset", nullptr}}, {"s4", "s2", "s3", "s1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(app.call("list_sessions", c.args)), c.ids) << c.args.dump();
}

TEST(Sessions, ListingCountsEachSessionsStoredMessages) {
  test::TestApp app({register_store_commands});
  // The session without messages must still be listed, with a count of 0, and not fall out because
  // nothing matches it.
  insert_session_row(app, "leer", "ohne Nachrichten", "/a", "2026-01-01T10:00:00+02:30");
  insert_session_row(app, "voll", "mit Nachrichten", "/a", "2026-01-02T10:00:00+02:30");
  for (const char* id : {"m1", "m2", "m3"})
    app.call("save_message",
             {{"message", storetest::message_json(id, "voll", "user", "Hallo", "2026-01-02T10:00:00Z")}});
  // The answers counted in message_count are another figure: the listing leaves it as stored.
  app.call("update_session_stats",
           {{"sessionId", "voll"}, {"tokenInput", 1}, {"tokenOutput", 1}, {"costUsd", 0.1}, {"messageCount", 1}});

  // Both ways of listing, with and without the directory filter, have to deliver the count.
  for (const Json& args : {Json::object(), Json{{"workingDir", "/a"}}}) {
    SCOPED_TRACE(args.dump());
    Json list = app.call("list_sessions", args);
    // An assertion that stops here, because the lines below index the list up to 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "voll");
    // Three messages were stored, while the statistics wrote 1 into message_count. Neither figure
    // may replace the other.
    EXPECT_EQ(list[0]["stored_messages"], 3);
    EXPECT_EQ(list[0]["message_count"], 1);
    EXPECT_EQ(list[1]["stored_messages"], 0);
    // The session's own fields first, in their order; the count behind them.
    EXPECT_EQ(keys_of(list[1]),
              (std::vector<std::string>{"id", "claude_session_id", "title", "working_dir", "message_count",
                                        "token_input", "token_output", "cost_usd", "status", "created_at", "updated_at",
                                        "last_message", "stored_messages"}));
  }
}

TEST(Sessions, ListingDefaultsToFifty) {
  test::TestApp app({register_store_commands});
  // Makes s1 to s60 with the seconds 01 to 60. The padding to two digits keeps the text order of
  // the stamps equal to the number order.
  storetest::exec(app, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO sessions (id, title, created_at, updated_at)
      SELECT 's' || i, 't', 'c', printf('2026-01-01T00:00:%02d+02:30', i) FROM n;
  )");
  Json list = app.call("list_sessions");
  // The newest 50 of 60 are s60 down to s11; s10 to s1 fall outside the default. A limit given by
  // the caller may go beyond 50, as the last check shows.
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["id"], "s60");
  EXPECT_EQ(list[49]["id"], "s11");
  EXPECT_EQ(app.call("list_sessions", {{"limit", 1000}}).size(), 60u);
}

// Without a fixed order among equal stamps, two queries could sort a pair differently, and a page
// border inside it would repeat one session and lose the other. Both borders here do fall inside a
// pair: newest first, places 50 and 51 are s70 and s71, both at minute 35, and places 100 and 101
// are s20 and s21 at minute 10.
TEST(Sessions, PagesReachEverySessionOnceAlsoAtEqualTimes) {
  test::TestApp app({register_store_commands});
  // Two sessions per time stamp: the pages must still split them without repeating one.
  storetest::exec(app, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
    INSERT INTO sessions (id, title, created_at, updated_at)
      SELECT 's' || i, 't', 'c', printf('2026-01-01T00:%02d:00+02:30', i / 2) FROM n;
  )");
  std::set<std::string> seen;
  std::size_t pages = 0;
  // The count of ids seen so far is the next offset: 0, 50, 100, then 120, where the page is
  // empty. The break skips the increment, so pages counts only the filled ones: 50, 50 and 20
  // sessions.
  for (;; ++pages) {
    Json page = app.call("list_sessions", {{"limit", 50}, {"offset", seen.size()}});
    if (page.empty()) break;
    // insert reports false for an id already in the set, which marks a session that came twice.
    for (const auto& s : page) EXPECT_TRUE(seen.insert(s["id"].get<std::string>()).second) << s["id"];
  }
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_EQ(pages, 3u);
}

TEST(Sessions, UpdateWritesTheRecordButNotItsFixedColumns) {
  test::TestApp app({register_store_commands});
  Json s = app.call("create_session", {{"title", "Alt"}, {"workingDir", "/orig"}});
  // A full record as read, with every field but the id changed, goes back in one call. Which
  // changes survive tells the writable columns from the fixed ones.
  Json changed = s;
  changed["title"] = "Neu";
  changed["claude_session_id"] = "c-1";
  changed["working_dir"] = "/anders";
  changed["created_at"] = "1999-01-01T00:00:00Z";
  changed["updated_at"] = "1999-01-01T00:00:00Z";
  changed["message_count"] = 4;
  changed["token_input"] = 10;
  changed["token_output"] = 20;
  changed["cost_usd"] = 1;  // any JSON number
  changed["status"] = "archiviert";
  changed["last_message"] = "zuletzt";
  // A key that is no column is ignored and does not make the update fail.
  changed["unknown_key"] = true;
  EXPECT_EQ(app.call("update_session", {{"session", changed}}), nullptr);

  Json now = app.call("get_session", {{"id", s["id"]}});
  EXPECT_EQ(now["title"], "Neu");
  EXPECT_EQ(now["claude_session_id"], "c-1");
  // The directory and the creation time keep their first values, whatever the record says.
  // updated_at does not take the caller's 1999 either: it is stamped anew.
  EXPECT_EQ(now["working_dir"], "/orig");
  EXPECT_EQ(now["created_at"], s["created_at"]);
  EXPECT_TRUE(is_local_stamp(now["updated_at"])) << now["updated_at"];
  // The stamps are compared as text, which follows time as long as both have the same form and
  // offset. Equal is allowed, since the two calls can come close together.
  EXPECT_GE(now["updated_at"].get<std::string>(), s["updated_at"].get<std::string>());
  EXPECT_EQ(now["message_count"], 4);
  EXPECT_EQ(now["token_input"], 10);
  EXPECT_EQ(now["token_output"], 20);
  EXPECT_EQ(now["cost_usd"], 1.0);
  EXPECT_EQ(now["status"], "archiviert");
  EXPECT_EQ(now["last_message"], "zuletzt");

  // Optional keys left out store NULL.
  Json sparse = now;
  // Leaving a key out does not mean keeping the old value: "c-1" and "zuletzt" are wiped. A caller
  // must send the whole record back. Only working_dir survives, because an update does not write
  // it.
  sparse.erase("claude_session_id");
  sparse.erase("working_dir");
  sparse.erase("last_message");
  app.call("update_session", {{"session", sparse}});
  Json after = app.call("get_session", {{"id", s["id"]}});
  EXPECT_EQ(after["claude_session_id"], nullptr);
  EXPECT_EQ(after["last_message"], nullptr);
  EXPECT_EQ(after["working_dir"], "/orig");

  // A record for an unknown id changes nothing and succeeds.
  Json stranger = now;
  // An update never inserts, so the table still has its one session.
  stranger["id"] = "fremd";
  EXPECT_EQ(app.call("update_session", {{"session", stranger}}), nullptr);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sessions"), 1);
}

TEST(Sessions, DeleteClearsTheActiveSettingOnlyForTheActiveSession) {
  test::TestApp app({register_store_commands});
  Json a = app.call("create_session", {{"title", "A"}});
  Json b = app.call("create_session", {{"title", "B"}});  // now active
  app.call("save_message", {{"message", storetest::message_json("ma", a["id"], "user", "x", "t")}});
  app.call("save_message", {{"message", storetest::message_json("mb", b["id"], "user", "x", "t")}});

  std::vector<std::string> lines;
  // Deleting a session that is not the active one leaves the setting on b, and only message "ma"
  // goes with it.
  lines = stdout_lines([&] { EXPECT_EQ(app.call("delete_session", {{"id", a["id"]}}), nullptr); });
  EXPECT_EQ(lines, (std::vector<std::string>{"🗑️ Session gelöscht: " + a["id"].get<std::string>()}));
  EXPECT_EQ(app.call("get_setting", {{"key", "active_session_id"}}), b["id"]);
  EXPECT_EQ(rows(app, "SELECT id FROM messages"), Json::array({{"mb"}}));

  app.call("delete_session", {{"id", b["id"]}});
  // After the active session is deleted the setting stays as a key with an empty value, which
  // get_active_session reads as no session.
  EXPECT_EQ(app.call("get_setting", {{"key", "active_session_id"}}), "");
  EXPECT_EQ(app.call("get_active_session"), nullptr);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages"), 0);

  // An unknown id is deleted without an error, and the line is printed all the same.
  lines = stdout_lines([&] { EXPECT_EQ(app.call("delete_session", {{"id", "nie-da"}}), nullptr); });
  EXPECT_EQ(lines, (std::vector<std::string>{"🗑️ Session gelöscht: nie-da"}));
  EXPECT_EQ(app.call("get_setting", {{"key", "active_session_id"}}), "");
}

TEST(Sessions, ResumeMakesActiveWithoutTouchingTheRow) {
  test::TestApp app({register_store_commands});
  // The quotes in the title check that it is printed as it stands, in contrast to the Claude id
  // further down, which is quoted and escaped.
  Json a = app.call("create_session", {{"title", "Mit \"Zitat\""}});
  Json b = app.call("create_session", {{"title", "B"}});

  // The failed resume must not have moved the active session, so the setting is read again after
  // it.
  EXPECT_EQ(app.call_error("resume_session", {{"id", "weg"}}), "Session weg nicht gefunden");
  EXPECT_EQ(app.call("get_setting", {{"key", "active_session_id"}}), b["id"]);

  Json resumed;
  auto lines = stdout_lines([&] { resumed = app.call("resume_session", {{"id", a["id"]}}); });
  // Equal to the record from before, updated_at included: resuming writes the setting and leaves
  // the row alone.
  EXPECT_EQ(resumed, a);
  EXPECT_EQ(lines, (std::vector<std::string>{"▶️ Session fortgesetzt: Mit \"Zitat\" (claude: None)"}));
  EXPECT_EQ(app.call("get_active_session"), a);

  // The id is the text c"1\x. It is printed inside Some("...") with a backslash before the quote
  // and before the backslash, while a session without an id prints None.
  app.call("set_claude_session_id", {{"sessionId", b["id"]}, {"claudeSessionId", "c\"1\\x"}});
  lines = stdout_lines([&] { app.call("resume_session", {{"id", b["id"]}}); });
  EXPECT_EQ(lines, (std::vector<std::string>{"▶️ Session fortgesetzt: B (claude: Some(\"c\\\"1\\\\x\"))"}));
}

TEST(Sessions, ClaudeSessionIdIsSetOnKnownSessionsOnly) {
  test::TestApp app({register_store_commands});
  Json s = app.call("create_session", {{"title", "T"}});
  std::string id = s["id"];

  // An unknown session is no error here, but nothing is printed, unlike delete_session, which
  // prints its line for an unknown id too.
  auto lines = stdout_lines([&] {
    EXPECT_EQ(app.call("set_claude_session_id", {{"sessionId", "fremd"}, {"claudeSessionId", "c-0"}}), nullptr);
  });
  EXPECT_TRUE(lines.empty());

  // The second round replaces "c-1" by "c-2": this command overwrites an id, while
  // add_result_to_session below keeps one that is already there.
  for (const char* claude : {"c-1", "c-2"}) {
    lines = stdout_lines([&] { app.call("set_claude_session_id", {{"sessionId", id}, {"claudeSessionId", claude}}); });
    EXPECT_EQ(lines, (std::vector<std::string>{"🔗 Claude Session-ID gesetzt: " + id + " → " + claude}));
    Json now = app.call("get_session", {{"id", id}});
    EXPECT_EQ(now["claude_session_id"], claude);
    EXPECT_TRUE(is_local_stamp(now["updated_at"]));
  }
}

TEST(Sessions, StatisticsOverwriteAndStampLocalTime) {
  test::TestApp app({register_store_commands});
  Json s = app.call("create_session", {{"title", "T"}});
  // The values go to the edges: a negative count is stored as given, 9000000000 is more than 32
  // bits can hold, and 2147483647 is the largest signed 32-bit number.
  Json args = {{"sessionId", s["id"]},
               {"tokenInput", -5},
               {"tokenOutput", 9000000000LL},
               {"costUsd", 0.25},
               {"messageCount", 2147483647}};
  // Called twice to show that the values replace the old ones. If they were added up, token_input
  // would read -10 afterwards.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(app.call("update_session_stats", args), nullptr);
  Json now = app.call("get_session", {{"id", s["id"]}});
  EXPECT_EQ(now["token_input"], -5);
  EXPECT_EQ(now["token_output"], 9000000000LL);
  EXPECT_EQ(now["cost_usd"], 0.25);
  EXPECT_EQ(now["message_count"], 2147483647);
  // The same local form as every other writer of the table.
  EXPECT_TRUE(is_local_stamp(now["updated_at"])) << now["updated_at"];
}

// Two different commands stamp updated_at here. If one wrote UTC and the other local time, the
// list could turn the order round although the changes came in the right one.
TEST(Sessions, NewestChangeListsFirstWhicheverWriterMadeIt) {
  test::TestApp app({register_store_commands});
  Json older = app.call("create_session", {{"title", "older"}});
  Json newer = app.call("create_session", {{"title", "newer"}});
  // First a change through the record, then one through the statistics: the statistics' session
  // is the newer one and must list first.
  app.call("set_claude_session_id", {{"sessionId", older["id"]}, {"claudeSessionId", "c"}});
  app.call("update_session_stats",
           {{"sessionId", newer["id"]}, {"tokenInput", 1}, {"tokenOutput", 1}, {"costUsd", 0}, {"messageCount", 1}});
  EXPECT_EQ(ids_of(app.call("list_sessions")), (std::vector<std::string>{newer["id"], older["id"]}));
}

TEST(Sessions, BridgeHelpersOnTheSessionTheyName) {
  test::TestApp app({register_store_commands});
  {
    // The helpers take the database itself, so the test holds the lock for them. The block ends to
    // give it back before the next app.call.
    auto db = app.app.db->lock();
    // Both helpers report an unknown session by returning false, so their caller can tell that
    // nothing was written.
    EXPECT_FALSE(add_result_to_session(*db, "gibt-es-nicht", "c-x", 1.0, 1, 1));
    std::optional<std::string> prev;
    EXPECT_FALSE(clear_claude_session_id(*db, "gibt-es-nicht", prev));
    EXPECT_EQ(newest_active_claude_session_id(*db), std::nullopt);
  }
  Json s = app.call("create_session", {{"title", "benannt"}});
  Json active = app.call("create_session", {{"title", "aktiv"}});  // the active one is not the one named
  const std::string id = s["id"];
  {
    auto db = app.app.db->lock();
    // Each call counts one message and adds its figures to the sums; a missing figure adds
    // nothing. The cost stays 0.5 and the input 100, while the output becomes 20 + 7 = 27. The
    // first call also fills the empty Claude id.
    EXPECT_TRUE(add_result_to_session(*db, id, "c-1", 0.5, 100, 20));
    EXPECT_TRUE(add_result_to_session(*db, id, "c-2", std::nullopt, std::nullopt, 7));
  }
  Json now = app.call("get_session", {{"id", id}});
  EXPECT_EQ(now["claude_session_id"], "c-1");  // an existing id stays
  EXPECT_EQ(now["message_count"], 2);
  EXPECT_EQ(now["cost_usd"], 0.5);
  EXPECT_EQ(now["token_input"], 100);
  EXPECT_EQ(now["token_output"], 27);
  EXPECT_TRUE(is_local_stamp(now["updated_at"]));
  // The session that the setting names as active got nothing: the helper goes by the id it is
  // given.
  EXPECT_EQ(app.call("get_session", {{"id", active["id"]}})["message_count"], 0);
  {
    auto db = app.app.db->lock();
    // The search does not follow the active setting, which names the other session. That one has
    // no Claude id, so the id of the named session is found.
    EXPECT_EQ(newest_active_claude_session_id(*db), std::optional<std::string>("c-1"));
    std::optional<std::string> prev;
    // The old id comes back through prev while the column is emptied, so the caller still has it.
    // After that no session has an id to find.
    EXPECT_TRUE(clear_claude_session_id(*db, id, prev));
    EXPECT_EQ(prev, std::optional<std::string>("c-1"));
    EXPECT_EQ(newest_active_claude_session_id(*db), std::nullopt);
  }
  EXPECT_EQ(app.call("get_session", {{"id", id}})["claude_session_id"], nullptr);
}

TEST(Sessions, UnreadableRowFailsWithTheColumnError) {
  test::TestApp app({register_store_commands});
  // SQLite keeps a text that is no number as text even in a number column, so the row can be
  // stored and fails only when it is read.
  storetest::exec(
      app,
      "INSERT INTO sessions (id, title, message_count, created_at, updated_at) VALUES ('x', 't', 'viele', 'c', 'u')");
  // The index counts from 0 in the order of the record's fields: id, claude_session_id, title,
  // working_dir, then message_count at 4. In the listing, one such row fails the whole call.
  EXPECT_EQ(app.call_error("get_session", {{"id", "x"}}), "Invalid column type Text at index: 4, name: message_count");
  EXPECT_EQ(app.call_error("list_sessions"), "Invalid column type Text at index: 4, name: message_count");
  // set_claude_session_id treats an unreadable session like a missing one.
  EXPECT_EQ(app.call("set_claude_session_id", {{"sessionId", "x"}, {"claudeSessionId", "c"}}), nullptr);
}

}  // namespace
}  // namespace tandrel
