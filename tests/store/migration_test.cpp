// The schema's version in the file: each step opened from a file of the version before it, a
// file of a newer program refused untouched, a failing step leaving the file as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "store/database.h"
#include "test_app.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// The file as another program sees it, through SQLite alone.
class RawFile {
 public:
  explicit RawFile(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~RawFile() { sqlite3_close(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  // Every row of `sql`, a line each, columns split by '|' (NULL as "NULL").
  std::string rows(const std::string& sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* text = sqlite3_column_text(st, c);
        out += (c ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
      }
      out += "\n";
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string schema() { return rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"); }
  std::string version() { return rows("PRAGMA user_version"); }

 private:
  sqlite3* db_ = nullptr;
};

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string version_line(std::size_t v) { return std::to_string(v) + "\n"; }

// A file as a program that knew the first `version` steps left it.
void make_file_of_version(const fs::path& path, std::size_t version) {
  RawFile file(path);
  for (std::size_t i = 0; i < version; ++i) file.exec(kSchemaSteps[i]);
  file.exec("PRAGMA user_version = " + std::to_string(version));
}

// One case per step: what a file of the version before it holds, and what must be true of it once
// the program has opened it.
struct StepCase {
  std::size_t to;                              // the version the step makes
  std::function<void(RawFile&)> before;        // adds to a file of version `to - 1`
  std::function<void(RawFile&)> check_after;  // with the schema already equal to a fresh file's
};

const StepCase kStepCases[] = {
    {1,
     // An unversioned file with the tables as they were: stamped, nothing else changes.
     [](RawFile& f) {
       f.exec(kMainSchema);
       f.exec(
           "INSERT INTO sessions (id, title, created_at, updated_at) VALUES ('s1', 'Alt', '2026-01-01', '2026-01-02');"
           "INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('m1', 's1', 'user', 'hallo', 't');"
           "INSERT INTO settings (key, value, updated_at) VALUES ('update_owner', 'ich', 'u');");
     },
     [](RawFile& f) {
       EXPECT_EQ(f.rows("SELECT id, title, status, message_count FROM sessions"), "s1|Alt|active|0\n");
       EXPECT_EQ(f.rows("SELECT id, session_id, content, model FROM messages"), "m1|s1|hallo|NULL\n");
       EXPECT_EQ(f.rows("SELECT key, value FROM settings"), "update_owner|ich\n");
     }},
};

TEST(Migration, EveryStepOpensAFileOfTheVersionBeforeIt) {
  ASSERT_EQ(std::size(kStepCases), kSchemaSteps.size())
      << "schema step " << std::size(kStepCases) + 1 << " has no case in kStepCases";
  test::TempDir dir;
  Database::open(dir / "fresh.db");
  RawFile fresh(dir / "fresh.db");
  EXPECT_EQ(fresh.version(), version_line(kSchemaSteps.size()));

  for (std::size_t i = 0; i < std::size(kStepCases); ++i) {
    const StepCase& c = kStepCases[i];
    ASSERT_EQ(c.to, i + 1) << "the cases are in the order of the steps";
    SCOPED_TRACE("to version " + std::to_string(c.to));
    const fs::path path = dir / ("from-" + std::to_string(c.to - 1) + ".db");
    make_file_of_version(path, c.to - 1);
    {
      RawFile before(path);
      c.before(before);
      ASSERT_EQ(before.version(), version_line(c.to - 1));
    }
    Database::open(path);
    RawFile after(path);
    EXPECT_EQ(after.version(), version_line(kSchemaSteps.size()));
    EXPECT_EQ(after.schema(), fresh.schema());
    c.check_after(after);
  }
}

TEST(Migration, AFileOfAnUnknownVersionIsRefusedAndLeftAsItIs) {
  const long newer = static_cast<long>(kSchemaSteps.size()) + 1;
  for (long version : {newer, -1L}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const fs::path path = dir / "tandrel.db";
    {
      RawFile f(path);
      f.exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, neu TEXT NOT NULL); INSERT INTO sessions VALUES ('s', 'x');");
      f.exec("PRAGMA user_version = " + std::to_string(version));
    }
    const std::string bytes = bytes_of(path);

    std::string error;
    try {
      Database::open(path);
    } catch (const DbError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Die Datenbank hat die Schema-Version " + std::to_string(version) +
                         ", diese Tandrel-Version kennt nur die Versionen bis " + std::to_string(kSchemaSteps.size()) +
                         ". Die Datei bleibt unverändert; bitte eine neuere Tandrel-Version verwenden.");
    EXPECT_EQ(bytes_of(path), bytes);
    EXPECT_FALSE(fs::exists(dir / "tandrel.db-wal"));
  }
}

TEST(Migration, AFailingStepLeavesTheFileAsItWas) {
  test::TempDir dir;
  const fs::path path = dir / "tandrel.db";
  // A table the first step's index cannot be made on, after the step has made others.
  std::string before;
  {
    RawFile f(path);
    f.exec("CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)");
    before = f.schema();
  }
  EXPECT_THROW(Database::open(path), DbError);
  RawFile after(path);
  EXPECT_EQ(after.version(), "0\n");
  EXPECT_EQ(after.schema(), before);
}

}  // namespace
}  // namespace tandrel
