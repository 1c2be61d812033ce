// The settings table through its three commands, and the table of its keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/commands.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "test_app.h"

namespace tandrel {
namespace {

// Keeps three states apart: a key that was not written answers null, an empty value answers an
// empty string, and a second write replaces the first.
TEST(Settings, AbsentEmptyAndOverwrittenValues) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("get_all_settings"), Json::array());
  EXPECT_EQ(app.call("get_setting", {{"key", "never"}}), Json(nullptr));

  app.call("set_setting", {{"key", "empty"}, {"value", ""}});
  EXPECT_EQ(app.call("get_setting", {{"key", "empty"}}), Json(""));

  app.call("set_setting", {{"key", "claude_model"}, {"value", "sonnet"}});
  std::string first_time;
  {
    // The inner block ends the statement and the database lock before the next command runs.
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT updated_at FROM settings WHERE key = 'claude_model'");
    ASSERT_TRUE(st.step());
    first_time = st.text(0);
  }
  app.call("set_setting", {{"key", "claude_model"}, {"value", "opus"}});
  EXPECT_EQ(app.call("get_setting", {{"key", "claude_model"}}), Json("opus"));
  {
    auto db = app.app.db->lock();
    // A count of 1 shows that the second write replaced the row instead of adding another.
    auto st = db->prepare("SELECT COUNT(*), MAX(updated_at) FROM settings WHERE key = 'claude_model'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 1);
    // The stamps are compared as text, and equality is allowed because both writes may fall on the
    // same stamp.
    EXPECT_GE(st.text(1), first_time);
  }
  Json all = app.call("get_all_settings");
  // Two keys were written, empty and claude_model; the second write to claude_model must not add a
  // third entry.
  ASSERT_EQ(all.size(), 2u);
  for (const auto& pair : all) {
    ASSERT_TRUE(pair.is_array());
    EXPECT_EQ(pair.size(), 2u);
  }
}

TEST(Settings, ArgumentErrors) {
  test::TestApp app({register_store_commands});
  // Argument names are matched by case, so Key counts as a missing key.
  EXPECT_EQ(app.call_error("get_setting", {{"Key", "x"}}), "Befehl get_setting fehlt das erforderliche Argument key");
  EXPECT_EQ(app.call_error("set_setting", {{"key", "x"}, {"value", 1}}),
            "Ungültiges Argument `value` für Befehl `set_setting`: ungültiger Typ: Zahl 1, erwartet Zeichenkette");
}

TEST(Settings, DatabaseFailureAnswersSqliteText) {
  test::TestApp app({register_store_commands});
  // The lock is a temporary that ends with this statement, so the call below does not run while it
  // is held.
  app.app.db->lock()->exec("DROP TABLE settings");
  EXPECT_EQ(app.call_error("get_setting", {{"key", "x"}}), "no such table: settings");
}

// Stored files hold these spellings and were written with these defaults: the table may grow,
// but a key that is renamed or given another default here fails this test.
TEST(SettingsKeys, KeepTheSpellingsAndDefaultsOfStoredFiles) {
  // The key is held by reference because the test later looks up its address in setting::kAll; a
  // copy would have another address and not be found.
  struct Case {
    const setting::Key& key;
    std::string_view name;
    std::optional<std::string_view> fallback;
  };
  const Case cases[] = {
      {setting::kActiveSessionId, "active_session_id", std::nullopt},
      {setting::kAgentMode, "agent_mode", "solo"},
      {setting::kClaudeModel, "claude_model", "opus"},
      {setting::kCurrentProjectName, "current_project_name", std::nullopt},
      {setting::kUpdateHost, "update_host", std::nullopt},
      {setting::kUpdateOwner, "update_owner", std::nullopt},
      {setting::kUpdateToken, "update_token", std::nullopt},
      {setting::kUpdateCaFile, "update_ca_file", std::nullopt},
  };
  // Collected by address, while the names below are collected by text. A second entry with the
  // same spelling therefore shows up as fewer names than entries.
  std::set<const setting::Key*> listed(std::begin(setting::kAll), std::end(setting::kAll));
  std::set<std::string_view> names;
  for (const setting::Key* key : setting::kAll) names.insert(key->name);
  EXPECT_EQ(names.size(), std::size(setting::kAll)) << "a key is listed twice";
  // This catches a key added to the table without a case here; the lookup at the end of the loop
  // catches a case whose key is not in setting::kAll.
  EXPECT_EQ(listed.size(), std::size(cases)) << "a key of the table has no case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key.name, c.name);
    EXPECT_EQ(c.key.fallback, c.fallback);
    EXPECT_FALSE(c.key.meaning.empty());
    EXPECT_TRUE(listed.contains(&c.key)) << "missing from setting::kAll";
  }
}

// The table is the one home of each key: no source names one as a bare string.
TEST(SettingsKeys, NoSourceSpellsAKeyOutsideTheTable) {
  namespace fs = std::filesystem;
  const fs::path src = fs::path(TANDREL_SOURCE_DIR) / "src";
  // Built from the same src path that the iterator starts from, so a plain path comparison is
  // enough to skip the table's own header.
  const fs::path home = src / "store" / "settings_keys.h";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp") || entry.path() == home) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // The quotes are part of the search text, so a key inside a longer string or used as an
    // identifier does not count. Comments are searched as well, so a quoted key in one fails too.
    for (const setting::Key* key : setting::kAll)
      EXPECT_EQ(text.str().find("\"" + std::string(key->name) + "\""), std::string::npos)
          << fs::relative(entry.path(), src).string() << " spells \"" << key->name << "\": name setting::k… instead";
  }
}

}  // namespace
}  // namespace tandrel
