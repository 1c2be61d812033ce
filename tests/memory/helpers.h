#pragma once
// Small helpers shared by the memory tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/database.h"
#include "test_app.h"

namespace tandrel::test {

// Runs raw SQL on the test's database file (rows the program itself would never write).
inline void exec_sql(TestApp& app, const std::string& sql) { app.app.db->lock()->exec(sql); }

inline std::int64_t count_rows(TestApp& app, const std::string& table) {
  auto db = app.app.db->lock();
  auto st = db->prepare("SELECT COUNT(*) FROM " + table);
  st.step();
  return st.integer(0);
}

// What `fn` printed on standard output.
inline std::string stdout_of(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

}  // namespace tandrel::test
