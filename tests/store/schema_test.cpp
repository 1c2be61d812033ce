// The file as a fresh start leaves it, a second open, and the messages' foreign key.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::rows;
using storetest::scalar;
namespace fs = std::filesystem;

// Each row comes back as a [type, name, tbl_name] array, sorted so that it can be compared with a
// literal list. The LIKE filter drops SQLite's own objects, such as the automatic indexes behind
// primary keys.
Json schema_objects(test::TestApp& app) {
  return rows(app, "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
}

TEST(Schema, FreshFileHasEveryTableIndexAndTheTrigger) {
  test::TestApp app({register_store_commands});
  // The order must follow the query's ORDER BY: indexes, then tables, then the trigger, by name
  // within each kind. A new table or index has to be entered at its sorted place.
  Json expected = Json::array({
      {"index", "idx_audit_category", "audit_log"},
      {"index", "idx_audit_timestamp", "audit_log"},
      {"index", "idx_error_tracker_count", "error_tracker"},
      {"index", "idx_memory_category", "memory"},
      {"index", "idx_memory_sticky", "memory"},
      {"index", "idx_messages_session", "messages"},
      {"index", "idx_monitor_timestamp", "monitor_events"},
      {"index", "idx_monitor_type", "monitor_events"},
      {"index", "idx_projects_last_used", "projects"},
      {"index", "idx_sessions_status", "sessions"},
      {"index", "idx_sessions_updated", "sessions"},
      {"table", "audit_log", "audit_log"},
      {"table", "error_tracker", "error_tracker"},
      {"table", "memory", "memory"},
      {"table", "messages", "messages"},
      {"table", "monitor_events", "monitor_events"},
      {"table", "patterns", "patterns"},
      {"table", "permissions", "permissions"},
      {"table", "projects", "projects"},
      {"table", "sessions", "sessions"},
      {"table", "settings", "settings"},
      {"trigger", "cleanup_old_monitor_events", "monitor_events"},
  });
  // The whole lists are compared, so an object too many fails as well as a missing one.
  EXPECT_EQ(schema_objects(app), expected);
  // A fresh start seeds nothing, not even a setting. The names repeat the "table" entries above
  // and have to grow with them.
  for (const char* table : {"permissions", "audit_log", "memory", "patterns", "sessions", "settings", "messages",
                            "monitor_events", "projects", "error_tracker"})
    EXPECT_EQ(scalar(app, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_EQ(scalar(app, "PRAGMA journal_mode"), "wal");
  // Unlike the journal mode, which the file keeps, this setting and the next belong to the
  // connection, so each open has to make them again.
  EXPECT_EQ(scalar(app, "PRAGMA synchronous"), 1);  // NORMAL: durable across an application crash
  EXPECT_EQ(scalar(app, "PRAGMA foreign_keys"), 1);
}

TEST(Schema, OpeningAgainChangesNothing) {
  test::TestApp app({register_store_commands});
  // The session comes first because the message's foreign key needs it. Creating it also writes
  // the active session's setting, so the settings snapshot has a row.
  Json s = app.call("create_session", {{"title", "Bleibt"}, {"workingDir", "/w"}});
  app.call("save_message",
           {{"message", storetest::message_json("m1", s["id"], "user", "hallo", "2026-01-01T00:00:00.000Z")}});
  // The year 2999 keeps this event newer than the clock, so a cleanup by age has no reason to
  // remove it between the two snapshots.
  app.call("save_monitor_event",
           {{"event",
             {{"id", "e1"}, {"timestamp", "2999-01-01T00:00:00.000Z"}, {"event_type", "t"}, {"summary", "s"}}}});

  // The lambda holds app by reference and queries afresh at each call, so its second run reads
  // through the replaced connection. The sql column is included to catch an object that was
  // rewritten under the same name.
  auto snapshot = [&] {
    Json all = Json::object();
    all["schema"] = rows(app, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    all["sessions"] = rows(app, "SELECT * FROM sessions");
    all["messages"] = rows(app, "SELECT * FROM messages");
    all["monitor"] = rows(app, "SELECT * FROM monitor_events");
    all["settings"] = rows(app, "SELECT key, value FROM settings");
    return all;
  };
  Json before = snapshot();
  // A second open of the same file (the next start) runs the schema again.
  *app.app.db->lock() = Database::open(app.db_path());
  EXPECT_EQ(snapshot(), before);
}

// The file holds the update token: it and its journal files are the user's alone, also when an
// earlier version left them open to others.
TEST(Schema, TheFileAndItsJournalsAreTheUsersAlone) {
  // With this umask a file created the ordinary way gets 0666 & ~022 = 0644. A stricter umask of
  // the user's own, such as 077, could otherwise give 0600 without the store doing anything. The
  // umask belongs to the whole process, hence the restore at the end.
  const mode_t umask_before = ::umask(022);
  // A missing file gives nullopt, which never equals 0600, so the check below also proves that the
  // file exists. The mask drops the file type bits.
  auto mode = [](const fs::path& p) -> std::optional<unsigned> {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 0777;
  };
  const char* files[] = {"tandrel.db", "tandrel.db-wal", "tandrel.db-shm", "tandrel.db-journal"};
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "left open by an earlier version" : "fresh");
    test::TempDir dir;
    if (earlier) {
      // The temporary Database ends with this statement. SQLite usually removes the -wal and -shm
      // files when the last connection closes, so the loop below creates whichever files are
      // missing, empty, before it opens the modes.
      Database::open(dir / "tandrel.db").set_setting("alt", "1");
      for (const char* f : files) {
        if (!fs::exists(dir / f)) std::ofstream(dir / f).flush();
        ::chmod((dir / f).c_str(), 0644);
      }
    }
    // db has to live through the checks below, since closing it could take the -wal and -shm files
    // away. The write after the open makes sure that WAL mode has used both.
    Database db = Database::open(dir / "tandrel.db");
    db.set_setting("neu", "1");
    // In the earlier round all four files were left at 0644, so the -journal file is checked there
    // too.
    for (const char* f : files) {
      if (!earlier && std::string_view(f).ends_with("-journal")) continue;  // WAL mode makes none
      EXPECT_EQ(mode(dir / f), 0600u) << f;
    }
  }
  ::umask(umask_before);
}

TEST(Schema, MessagesNeedTheirSessionAndGoWithIt) {
  test::TestApp app({register_store_commands});
  // No session "nobody" exists. SQLite's own message reaches the caller unchanged, and the count
  // below shows that no row stayed behind.
  EXPECT_EQ(app.call_error("save_message", {{"message", storetest::message_json("m", "nobody", "user", "x", "t")}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages"), 0);

  storetest::insert_session_row(app, "a", "A", std::nullopt, "2026-01-01T00:00:00+02:30");
  storetest::insert_session_row(app, "b", "B", std::nullopt, "2026-01-01T00:00:00+02:30");
  for (const char* sid : {"a", "b"})
    for (int i = 0; i < 3; ++i)
      app.call("save_message",
               {{"message", storetest::message_json(std::string(sid) + std::to_string(i), sid, "user", "x", "t")}});
  // The table's own cascade, without the command.
  storetest::exec(app, "DELETE FROM sessions WHERE id = 'a'");
  // GROUP BY gives no row for a session without messages, so the single ["b", 3] proves that a0,
  // a1 and a2 went and b's three stayed.
  EXPECT_EQ(rows(app, "SELECT session_id, COUNT(*) FROM messages GROUP BY session_id"), Json::array({{"b", 3}}));
  // And through the command.
  app.call("delete_session", {{"id", "b"}});
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages"), 0);
}

TEST(Schema, ExistingTablesWithOtherColumnsAreLeftAlone) {
  // One table made by hand, and what opening the file over it must give. The columns are joined by
  // commas in table order.
  struct Case {
    const char* before;   // made before the application opens the file
    const char* error;    // empty: the open succeeds
    const char* table;
    const char* columns;  // the table's columns afterwards
  };
  const Case cases[] = {
      // Extra or missing columns that no index or trigger names: nothing is said or changed.
      {"CREATE TABLE sessions (id TEXT PRIMARY KEY, extra TEXT, updated_at TEXT, status TEXT)", "", "sessions",
       "id,extra,updated_at,status"},
      {"CREATE TABLE settings (key TEXT, value INTEGER)", "", "settings", "key,value"},
      // A column that an index names is missing: that statement fails and stops the open.
      {"CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)", "no such column: last_used", "projects", "id,name"},
      {"CREATE TABLE monitor_events (id TEXT PRIMARY KEY, event_type TEXT)", "no such column: timestamp",
       "monitor_events", "id,event_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    test::TempDir dir;
    const auto path = dir / "tandrel.db";
    // The raw SQLite handle makes the table without running the application's schema. It is closed
    // before the application opens the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, c.before, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    std::string error;
    // An open that succeeds leaves error empty, so one comparison covers both outcomes. Only
    // DbError is caught; another exception type fails the test.
    try {
      Database::open(path);
    } catch (const DbError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);

    // A new raw connection reads what is really in the file, also after an open that failed.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::string columns;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, (std::string("SELECT name FROM pragma_table_info('") + c.table + "')").c_str(),
                                 -1, &st, nullptr),
              SQLITE_OK);
    // The first name gets no comma: "key", then ",value", gives "key,value".
    while (sqlite3_step(st) == SQLITE_ROW)
      columns += (columns.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement goes first, because sqlite3_close refuses with SQLITE_BUSY while one is still
    // open.
    sqlite3_finalize(st);
    sqlite3_close(raw);
    EXPECT_EQ(columns, c.columns);
  }
}

TEST(Schema, AnEmptyTextIsBoundAsTextNotNull) {
  test::TestApp app({register_store_commands});
  auto db = app.app.db->lock();
  // SQLite binds NULL when the text pointer is null, whatever length is given, so an empty view
  // needs its own handling on the way to the statement.
  db->set_setting("leer", std::string_view{});  // a view without any pointer
  EXPECT_EQ(db->get_setting("leer"), std::optional<std::string>(""));
  // A bound NULL would answer "null" and a NULL length; only a real empty text gives "text" and 0.
  auto st = db->prepare("SELECT typeof(?1), length(?1)");
  st.bind(1, std::string_view{});
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "text");
  EXPECT_EQ(st.integer(1), 0);
}

}  // namespace
}  // namespace tandrel
