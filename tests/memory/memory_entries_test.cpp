#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"

namespace tandrel::test {
namespace {

Json entry(const std::string& id, const std::string& category, const std::string& key, const Json& value,
           bool sticky = false, bool auto_load = false) {
  return {{"id", id},         {"category", category},   {"key", key},           {"value", value},
          {"sticky", sticky}, {"auto_load", auto_load}, {"last_used", nullptr}, {"use_count", 0}};
}

struct MemoryFixture : ::testing::Test {
  TestApp app{{register_memory_commands}};
  void save(const Json& e) { app.call("save_memory_entry", {{"entry", e}}); }
  std::string stored_value(const std::string& id) {
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT value FROM memory WHERE id = ?1");
    st.bind(1, id);
    EXPECT_TRUE(st.step());
    return st.text(0);
  }
};

TEST_F(MemoryFixture, EmptyTable) {
  std::string out =
      stdout_of([&] { EXPECT_EQ(app.call("load_memory").dump(), R"({"total":0,"sticky":0,"by_category":{}})"); });
  EXPECT_EQ(out, "🧠 Lade Gedächtnis-System...\n🧠 0 Einträge geladen (0 sticky)\n");
  EXPECT_EQ(app.call("list_memory_entries"), Json::array());
}

TEST_F(MemoryFixture, SaveAndListRoundTrip) {
  std::string out = stdout_of([&] { save(entry("1", "Critical", "Sprache", "x", true, false)); });
  EXPECT_EQ(out, "🧠 Speichere Memory: Sprache (sticky=true, auto_load=false)\n");
  EXPECT_EQ(stored_value("1"), "\"x\"");

  save(entry("2", "Skill", "obj", Json::parse(R"({"b":1,"a":{"d":[1,2],"c":null}})")));
  EXPECT_EQ(stored_value("2"), R"({"a":{"c":null,"d":[1,2]},"b":1})");
  save(entry("3", "Hook", "leer", nullptr, false, true));
  EXPECT_EQ(stored_value("3"), "null");

  Json e4 = entry("4", "GuardRail", "beide", 42, true, true);
  e4.erase("last_used");
  e4["use_count"] = 4294967295u;
  e4["extra"] = "ignoriert";
  save(e4);

  Json list = app.call("list_memory_entries");
  ASSERT_EQ(list.size(), 4u);
  Json first;
  for (const auto& e : list)
    if (e["id"] == "1") first = e;
  EXPECT_EQ(first.dump(),
            R"({"id":"1","category":"Critical","key":"Sprache","value":"x","sticky":true,"auto_load":false,)"
            R"("last_used":null,"use_count":0})");
  for (const auto& e : list) {
    if (e["id"] == "2") {
      EXPECT_EQ(e["value"].dump(), R"({"a":{"c":null,"d":[1,2]},"b":1})");
    }
    if (e["id"] == "4") {
      EXPECT_EQ(e["value"], 42);
      EXPECT_EQ(e["use_count"], 4294967295u);
      EXPECT_TRUE(e["last_used"].is_null());
    }
  }

  auto ids = [](const Json& arr) {
    std::vector<std::string> v;
    for (const auto& e : arr) v.push_back(e["id"]);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ids(app.call("get_sticky_memory_entries")), (std::vector<std::string>{"1", "4"}));
  out = stdout_of([&] { EXPECT_EQ(ids(app.call("get_autoload_memory")), (std::vector<std::string>{"3", "4"})); });
  EXPECT_EQ(out, "🧠 2 Auto-Load Einträge für Session-Start\n");

  Json stats = app.call("load_memory");
  EXPECT_EQ(stats["total"], 4);
  EXPECT_EQ(stats["sticky"], 2);
  EXPECT_EQ(stats["by_category"].dump(), R"({"Critical":1,"GuardRail":1,"Hook":1,"Skill":1})");

  // Same id: one row, the second.
  save(entry("1", "Preference", "Sprache", "Deutsch"));
  list = app.call("list_memory_entries");
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(stored_value("1"), "\"Deutsch\"");

  EXPECT_EQ(app.call("delete_memory_entry", {{"id", "1"}}), nullptr);
  EXPECT_EQ(app.call("delete_memory_entry", {{"id", "gibt-es-nicht"}}), nullptr);
  EXPECT_EQ(app.call("list_memory_entries").size(), 3u);
}

TEST_F(MemoryFixture, SaveRefusesMalformedEntries) {
  struct Case {
    const char* name;
    Json entry;
    const char* error_part;
  } cases[] = {
      {"category in other case", entry("1", "critical", "k", 1), "Critical"},
      {"unknown category", entry("1", "Wissen", "k", 1), "GuardRail"},
      {"negative use_count",
       [] {
         Json e = entry("1", "Hook", "k", 1);
         e["use_count"] = -1;
         return e;
       }(),
       "use_count"},
      {"too large use_count",
       [] {
         Json e = entry("1", "Hook", "k", 1);
         e["use_count"] = 4294967296LL;
         return e;
       }(),
       "use_count"},
      {"flag not a boolean",
       [] {
         Json e = entry("1", "Hook", "k", 1);
         e["sticky"] = 1;
         return e;
       }(),
       "sticky"},
      {"missing value",
       [] {
         Json e = entry("1", "Hook", "k", 1);
         e.erase("value");
         return e;
       }(),
       "value"},
      {"missing key",
       [] {
         Json e = entry("1", "Hook", "k", 1);
         e.erase("key");
         return e;
       }(),
       "key"},
      {"not an object", Json("text"), "entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    std::string out = stdout_of([&] { err = app.call_error("save_memory_entry", {{"entry", c.entry}}); });
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(count_rows(app, "memory"), 0);
}

TEST_F(MemoryFixture, RowsAsStoredByOtherMeans) {
  struct Case {
    const char* name;
    const char* values;  // the VALUES tuple for (id, category, key, value, sticky, auto_load, last_used, use_count)
    const char* want;    // the listed entry, or nullptr when the whole read fails
  } cases[] = {
      {"lower-case category is Pattern", "('a', 'skill', 'k', '1', 0, 0, NULL, 0)",
       R"({"id":"a","category":"Pattern","key":"k","value":1,"sticky":false,"auto_load":false,"last_used":null,"use_count":0})"},
      {"empty category is Pattern", "('a', '', 'k', 'true', 0, 0, NULL, 0)",
       R"({"id":"a","category":"Pattern","key":"k","value":true,"sticky":false,"auto_load":false,"last_used":null,"use_count":0})"},
      {"plain words become a string", "('a', 'Skill', 'k', 'Hallo Welt', 2, -3, '2026-01-01', 7)",
       R"({"id":"a","category":"Skill","key":"k","value":"Hallo Welt","sticky":true,"auto_load":true,"last_used":"2026-01-01","use_count":7})"},
      {"JSON with white space and trailing text", "('a', 'Hook', 'k', ' {\"b\": 2, \"a\": 1} x', 0, 0, NULL, 0)",
       R"({"id":"a","category":"Hook","key":"k","value":" {\"b\": 2, \"a\": 1} x","sticky":false,"auto_load":false,"last_used":null,"use_count":0})"},
      {"JSON object re-sorted", "('a', 'Hook', 'k', ' {\"b\": 2, \"a\": 1} ', 0, 0, NULL, 0)",
       R"({"id":"a","category":"Hook","key":"k","value":{"a":1,"b":2},"sticky":false,"auto_load":false,"last_used":null,"use_count":0})"},
      {"a byte order mark makes the text no JSON",
       "('a', 'Hook', 'k', '\xEF\xBB\xBF"
       "42', 0, 0, NULL, 0)",
       "{\"id\":\"a\",\"category\":\"Hook\",\"key\":\"k\",\"value\":\"\xEF\xBB\xBF"
       "42\",\"sticky\":false,"
       "\"auto_load\":false,\"last_used\":null,\"use_count\":0}"},
      {"NULL flags and count read as their defaults", "('a', 'Critical', 'k', '\"v\"', NULL, NULL, NULL, NULL)",
       R"({"id":"a","category":"Critical","key":"k","value":"v","sticky":false,"auto_load":false,"last_used":null,"use_count":0})"},
      {"negative use_count fails", "('a', 'Hook', 'k', '1', 0, 0, NULL, -1)", nullptr},
      {"flag beyond 32 bits fails", "('a', 'Hook', 'k', '1', 4294967296, 0, NULL, 0)", nullptr},
      {"text where a number belongs fails", "('a', 'Hook', 'k', '1', 'ja', 0, NULL, 0)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp fresh({register_memory_commands});
    exec_sql(fresh,
             std::string("INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
                         "VALUES ") +
                 c.values);
    if (c.want) {
      Json list = fresh.call("list_memory_entries");
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].dump(), c.want);
    } else {
      EXPECT_FALSE(fresh.call_error("list_memory_entries").empty());
      std::string out = stdout_of([&] { fresh.call_error("load_memory"); });
      EXPECT_EQ(out, "🧠 Lade Gedächtnis-System...\n");
    }
  }
}

TEST_F(MemoryFixture, ANullInOneRowDoesNotHideTheOthers) {
  save(entry("gut", "Critical", "k", "v", true, true));
  exec_sql(app,
           "INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
           "VALUES ('alt', 'Hook', 'k2', '1', NULL, 1, NULL, NULL)");
  EXPECT_EQ(app.call("list_memory_entries").size(), 2u);
  EXPECT_EQ(app.call("get_sticky_memory_entries").size(), 1u);
  EXPECT_EQ(app.call("get_autoload_memory").size(), 2u);
  EXPECT_EQ(app.call("load_memory")["total"], 2);
}

TEST_F(MemoryFixture, ValuesNestedDeeperThanTheCommandsTakeReadAsText) {
  // As deep as the command layer takes it: saved and read back as the value.
  Json deep = 1;
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  save(entry("ok", "Hook", "tief", deep, false, true));
  // Far deeper, written by other means: read as the stored text, and the memory still loads.
  const std::string abyss = std::string(100000, '[') + std::string(100000, ']');
  {
    auto db = app.app.db->lock();
    auto st = db->prepare(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
        "VALUES ('tief', 'Hook', 'abgrund', ?1, 0, 1, NULL, 0)");
    st.bind(1, abyss);
    st.run();
  }
  Json list = app.call("list_memory_entries");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list) {
    if (e["id"] == "ok")
      EXPECT_EQ(e["value"], deep);
    else
      EXPECT_EQ(e["value"], abyss);
  }
  EXPECT_EQ(app.call("get_autoload_memory").size(), 2u);
}

TEST_F(MemoryFixture, StoredValuesAreReadAsValuesUpToExactly256Levels) {
  auto store = [&](const std::string& id, const std::string& value) {
    auto db = app.app.db->lock();
    auto st = db->prepare(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
        "VALUES (?1, 'Hook', ?1, ?2, 0, 1, NULL, 0)");
    st.bind(1, id);
    st.bind(2, value);
    st.run();
  };
  const std::string at_limit = std::string(256, '[') + std::string(256, ']');
  const std::string past_limit = std::string(257, '[') + std::string(257, ']');
  store("at", at_limit);
  store("past", past_limit);
  for (const auto& e : app.call("list_memory_entries")) {
    if (e["id"] == "at")
      EXPECT_TRUE(e["value"].is_array());
    else
      EXPECT_EQ(e["value"], past_limit);
  }
}

}  // namespace
}  // namespace tandrel::test
