// Database statistics: the four counts and the file size in KiB.
#include <sqlite3.h>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::scalar;

// Runs the statistics command on an untouched database, then on known rows, and at last compares
// it with init_database.
TEST(DbStats, FreshDatabaseAndCounts) {
  test::TestApp app({register_store_commands});
  Json fresh = app.call("get_db_stats");
  ASSERT_TRUE(fresh.is_object());
  std::vector<std::string> keys;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) keys.push_back(it.key());
  // The expected list is not alphabetical, so it matches only while Json keeps insertion order. A
  // missing, extra, renamed or moved key fails here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"permissions", "audit_entries", "memory_entries", "patterns", "db_size_kb"}));
  EXPECT_EQ(fresh["permissions"], 0);
  EXPECT_EQ(fresh["audit_entries"], 0);
  EXPECT_EQ(fresh["memory_entries"], 0);
  EXPECT_EQ(fresh["patterns"], 0);
  // The schema alone takes up pages, so the size is above zero before a row exists.
  EXPECT_GT(fresh["db_size_kb"].get<std::int64_t>(), 0);

  // The audit and memory tables get different numbers of rows, so a count read from the wrong one
  // of them would show.
  storetest::exec(app, R"(
    INSERT INTO permissions (id, pattern, created_at) VALUES ('p1', 'x', 't');
    INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name) VALUES ('a1', 't', 'c', 'a', 'i', 'n'), ('a2', 't', 'c', 'a', 'i', 'n');
    INSERT INTO memory (id, category, key, value) VALUES ('m1', 'c', 'k', 'v'), ('m2', 'c', 'k', 'v'), ('m3', 'c', 'k', 'v');
    INSERT INTO patterns (id, name, created_at, updated_at) VALUES ('x1', 'n', 't', 't');
  )");
  Json counted = app.call("get_db_stats");
  EXPECT_EQ(counted["permissions"], 1);
  EXPECT_EQ(counted["audit_entries"], 2);
  EXPECT_EQ(counted["memory_entries"], 3);
  EXPECT_EQ(counted["patterns"], 1);
  std::int64_t bytes =
      scalar(app, "PRAGMA page_count").get<std::int64_t>() * scalar(app, "PRAGMA page_size").get<std::int64_t>();
  EXPECT_EQ(counted["db_size_kb"], bytes / 1024);

  // init_database only reports: the same record, nothing written.
  Json before = storetest::rows(app, "SELECT name, sql FROM sqlite_master ORDER BY name");
  EXPECT_EQ(app.call("init_database"), counted);
  EXPECT_EQ(storetest::rows(app, "SELECT name, sql FROM sqlite_master ORDER BY name"), before);
}

TEST(DbStats, SizeIsRoundedDownToWholeKiB) {
  // The database stays closed here because SQLite takes a new page size only while the file is
  // still empty.
  test::TestApp app({register_store_commands}, /*open_db=*/false);
  {
    // A file with 512-byte pages, made before the application opens it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(app.db_path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size=512; CREATE TABLE pad(x); DROP TABLE pad;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  app.app.db = make_shared_state<Database>(Database::open(app.db_path()));
  // Make the page count odd, so the size has half a KiB to drop.
  for (int i = 0; i < 8 && scalar(app, "PRAGMA page_count").get<std::int64_t>() % 2 == 0; ++i)
    storetest::exec(app, "CREATE TABLE pad_to_odd_" + std::to_string(i) + "(x)");
  // Each empty table needs a root page of its own, so adding one normally flips the parity. The
  // loop gives up after eight tables, and the assertion on the remainder catches a count that is
  // still even.
  std::int64_t pages = scalar(app, "PRAGMA page_count").get<std::int64_t>();
  ASSERT_EQ(scalar(app, "PRAGMA page_size"), 512);
  ASSERT_EQ(pages % 2, 1);
  // With 101 pages the file has 51712 bytes, or 50.5 KiB, and both formulas give 50. Rounding up
  // would give 51.
  EXPECT_EQ(app.call("get_db_stats")["db_size_kb"], (pages * 512) / 1024);
  EXPECT_EQ(app.call("init_database")["db_size_kb"], (pages - 1) / 2);
}

TEST(DbStats, DatabaseErrorIsTheAnswer) {
  test::TestApp app({register_store_commands});
  storetest::exec(app, "DROP TABLE memory");
  // SQLite's own message is expected word for word, with no prefix, from both commands.
  EXPECT_EQ(app.call_error("get_db_stats"), "no such table: memory");
  EXPECT_EQ(app.call_error("init_database"), "no such table: memory");
}

}  // namespace
}  // namespace tandrel
