// The settings table through its three commands.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "store/database.h"
#include "test_app.h"

namespace tandrel {
namespace {

TEST(Settings, AbsentEmptyAndOverwrittenValues) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("get_all_settings"), Json::array());
  EXPECT_EQ(app.call("get_setting", {{"key", "never"}}), Json(nullptr));

  app.call("set_setting", {{"key", "empty"}, {"value", ""}});
  EXPECT_EQ(app.call("get_setting", {{"key", "empty"}}), Json(""));

  app.call("set_setting", {{"key", "claude_model"}, {"value", "sonnet"}});
  std::string first_time;
  {
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT updated_at FROM settings WHERE key = 'claude_model'");
    ASSERT_TRUE(st.step());
    first_time = st.text(0);
  }
  app.call("set_setting", {{"key", "claude_model"}, {"value", "opus"}});
  EXPECT_EQ(app.call("get_setting", {{"key", "claude_model"}}), Json("opus"));
  {
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT COUNT(*), MAX(updated_at) FROM settings WHERE key = 'claude_model'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 1);
    EXPECT_GE(st.text(1), first_time);
  }
  Json all = app.call("get_all_settings");
  ASSERT_EQ(all.size(), 2u);
  for (const auto& pair : all) {
    ASSERT_TRUE(pair.is_array());
    EXPECT_EQ(pair.size(), 2u);
  }
}

TEST(Settings, ArgumentErrors) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call_error("get_setting", {{"Key", "x"}}), "Befehl get_setting fehlt das erforderliche Argument key");
  EXPECT_EQ(app.call_error("set_setting", {{"key", "x"}, {"value", 1}}),
            "Ungültiges Argument `value` für Befehl `set_setting`: ungültiger Typ: Zahl 1, erwartet Zeichenkette");
}

TEST(Settings, DatabaseFailureAnswersSqliteText) {
  test::TestApp app({register_store_commands});
  app.app.db->lock()->exec("DROP TABLE settings");
  EXPECT_EQ(app.call_error("get_setting", {{"key", "x"}}), "no such table: settings");
}

}  // namespace
}  // namespace tandrel
