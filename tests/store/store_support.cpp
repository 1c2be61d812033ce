/*
 * Gives store tests direct SQL access to the database the application has open, beside its
 * commands. Each database helper takes the shared lock for its own duration, so two calls in a row
 * are not one atomic step. Reads go through rows, which turns typed columns into JSON, and scalar
 * narrows that result to one value.
 */
#include "store_support.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>

namespace tandrel::storetest {
namespace {
// Before main and before any thread exists: every local stamp of this program is UTC+02:30.
const bool kZoneFixed = [] {
  // POSIX counts TZ offsets westward, so the minus sign puts local time ahead: 12:00 UTC reads as
  // 14:30. The last argument replaces a TZ inherited from the environment.
  setenv("TZ", "TST-02:30", 1);
  tzset();
  return true;
}();
}  // namespace

Json rows(test::TestApp& app, const std::string& sql) {
  Json out = Json::array();
  auto db = app.app.db->lock();
  // Declared after the lock, so the statement is destroyed first, while the lock is still held.
  auto st = db->prepare(sql);
  while (st.step()) {
    Json row = Json::array();
    int n = sqlite3_column_count(st.raw());
    for (int i = 0; i < n; ++i) {
      switch (st.column_type(i)) {
        case SQLITE_NULL: row.push_back(nullptr); break;
        case SQLITE_INTEGER: row.push_back(st.integer(i)); break;
        case SQLITE_FLOAT: row.push_back(st.real(i)); break;
        default: row.push_back(st.text(i)); break;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

Json scalar(test::TestApp& app, const std::string& sql) {
  Json r = rows(app, sql);
  // No row and a NULL in the first column both come back as null.
  return r.empty() ? Json(nullptr) : r[0][0];
}

void exec(test::TestApp& app, const std::string& sql) { app.app.db->lock()->exec(sql); }

std::vector<std::string> stdout_lines(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::istringstream in(out);
  // A final newline adds no empty line: "a\nb\n" gives two entries.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void insert_session_row(test::TestApp& app, const std::string& id, const std::string& title,
                        const std::optional<std::string>& working_dir, const std::string& updated_at) {
  auto db = app.app.db->lock();
  auto st =
      db->prepare("INSERT INTO sessions (id, title, working_dir, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)");
  // ?4 appears twice in the statement, so created_at gets the same stamp as updated_at.
  st.bind(1, id).bind(2, title).bind(3, working_dir).bind(4, updated_at).run();
}

Json message_json(const std::string& id, const std::string& session_id, const std::string& role,
                  const std::string& content, const std::string& timestamp) {
  return Json{{"id", id}, {"session_id", session_id}, {"role", role}, {"content", content}, {"timestamp", timestamp}};
}

}  // namespace tandrel::storetest
