/*
 * Writes rows straight into the sticky_context and memory tables and compares the text that
 * build_sticky_context_text makes of them. That text is a critical-context block with user,
 * project, credentials and rules in this fixed order, followed by a section for the memory rows
 * marked for automatic loading. Either part can be missing, and nullopt stands for no text at all.
 * The later tests cover the log line and what remains when the database is closed or a row cannot
 * be read.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"
#include "memory/context_store.h"

namespace tandrel::test {
namespace {

struct Sticky {
  const char* key;
  const char* value;
  int priority;
};
struct Memory {
  const char* id;
  const char* category;
  const char* key;
  const char* value;  // stored text
  // This flag alone does not bring a row into the text: m2 in the last rendering case has 1 here
  // and 0 in auto_load, and is not shown.
  int sticky;
  // Values other than 0 and 1 occur too: the row with 5 is loaded like one with 1.
  int auto_load;
};

// Adds rows without clearing the tables, so a test may call it again on the same app as long as
// keys and ids are new. The database handle is released on return, before the text is built.
void fill(TestApp& app, const std::vector<Sticky>& sticky, const std::vector<Memory>& memory) {
  auto db = app.app.db->lock();
  // On a new app the sticky_context table may not exist yet, and the inserts below need it.
  ensure_context_tables(*db);
  for (const auto& s : sticky) {
    auto st = db->prepare("INSERT INTO sticky_context (key, value, priority, updated_at) VALUES (?1, ?2, ?3, 'x')");
    st.bind(1, s.key).bind(2, s.value).bind(3, s.priority);
    st.run();
  }
  for (const auto& m : memory) {
    auto st = db->prepare(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 0)");
    st.bind(1, m.id).bind(2, m.category).bind(3, m.key).bind(4, m.value).bind(5, m.sticky).bind(6, m.auto_load);
    st.run();
  }
}

TEST(StickyContextText, Rendering) {
  struct Case {
    const char* name;
    // A missing field and an empty one render differently. A project without a phase shows
    // "unbekannt", while an empty phase stays empty. A credential without db_or_path ends after
    // the host, as in "A: ha", while an empty one keeps the separator, as in "E: he / ". The
    // inject_pattern value never appears in the expected text.
    std::vector<Sticky> sticky;
    // Values that are JSON are written compactly with sorted keys, so {"b": 1, "a": [1, 2]}
    // becomes {"a":[1,2],"b":1}. Text that is not JSON appears as a quoted string. The unknown
    // category "irgendwas" is shown as Pattern.
    std::vector<Memory> memory;
    // Memory counts only if sticky_context has at least one row. With none the result is nullopt
    // in spite of an auto-load entry, but a single row of no kind is enough to get the memory
    // section without the block before it.
    std::optional<std::string> want;
  } cases[] = {
      {"empty store, even with auto-load memory", {}, {{"m1", "Critical", "a", "\"b\"", 0, 1}}, std::nullopt},
      {"only keys of no kind", {{"misc", "x", 1}, {"credit", "y", 1}}, {}, std::nullopt},
      {"no kind but one auto-load entry",
       {{"misc", "x", 1}},
       {{"m1", "Critical", "a", "\"b\"", 0, 1}},
       "\n\n## Persistentes Gedächtnis\n- **a** (Critical): \"b\"\n"},
      {"user only", {{"user_info", "Alex", 2}}, {}, "<critical-context>\n**User:** Alex\n</critical-context>"},
      {"only an unreadable credential", {{"cred:x", "{}", 2}}, {{"m1", "Hook", "k", "1", 1, 0}}, std::nullopt},
      {"empty user info still has its line",
       {{"user_info", "", 2}},
       {},
       "<critical-context>\n**User:** \n</critical-context>"},
      {"project without phase and directory",
       {{"project:x", R"({"id":"x","name":"Tandrel"})", 2}},
       {},
       "<critical-context>\n**Projekt:** Tandrel (Phase: unbekannt)\n</critical-context>"},
      {"project with empty phase and a directory",
       {{"project:x", R"({"id":"x","name":"T","current_phase":"","working_dir":"/w"})", 2}},
       {},
       "<critical-context>\n**Projekt:** T (Phase: )\n**Arbeitsverzeichnis:** /w\n</critical-context>"},
      {"higher priority project wins, unreadable one is passed over",
       {{"project:a", R"({"id":"a","name":"Eins"})", 1},
        {"project:b", R"({"id":"b","name":"Zehn"})", 10},
        {"project:c", "{kaputt", 20}},
       {},
       "<critical-context>\n**Projekt:** Zehn (Phase: unbekannt)\n</critical-context>"},
      {"credentials, one unreadable, in priority order",
       {{"cred:z", R"({"name":"Z","host":"hz","db_or_path":"dbz","inject_pattern":"SECRET"})", 3},
        {"cred:bad", "nicht json", 2},
        {"cred:a", R"({"name":"A","host":"ha"})", 1},
        {"cred:e", R"({"name":"E","host":"he","db_or_path":""})", 4}},
       {},
       "<critical-context>\n**Verfügbare Zugänge (NICHT nachfragen!):**\n- A: ha\n- Z: hz / dbz\n- E: he / \n"
       "</critical-context>"},
      {"rules and the full order",
       {{"rule:", "Regel 2", 5},
        {"rule:x", "Regel 1", 1},
        {"cred:", R"({"name":"N","host":"h"})", 9},
        {"project:", R"({"id":"p","name":"P","current_phase":"Beta","working_dir":"/p"})", 9},
        {"user_info", "U", 9},
        {"Rule:y", "ignoriert", 0}},
       {},
       "<critical-context>\n**User:** U\n**Projekt:** P (Phase: Beta)\n**Arbeitsverzeichnis:** /p\n"
       "**Verfügbare Zugänge (NICHT nachfragen!):**\n- N: h\n**Kritische Regeln:**\n- Regel 1\n- Regel 2\n"
       "</critical-context>"},
      {"auto-load entries behind the block, values as compact JSON",
       {{"user_info", "U", 1}},
       {{"m1", "Skill", "obj", R"({"b": 1, "a": [1, 2]})", 0, 1},
        {"m2", "Critical", "nope", "\"x\"", 1, 0},
        {"m3", "irgendwas", "wort", "Hallo Welt", 0, 5}},
       "<critical-context>\n**User:** U\n</critical-context>\n\n## Persistentes Gedächtnis\n"
       "- **obj** (Skill): {\"a\":[1,2],\"b\":1}\n- **wort** (Pattern): \"Hallo Welt\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Since fill only adds rows, each case needs its own database.
    TestApp app({register_memory_commands});
    fill(app, c.sticky, c.memory);
    EXPECT_EQ(build_sticky_context_text(app.app.db.get()), c.want);
  }
}

TEST(StickyContextText, LogsTheNumberOfAutoLoadEntriesOnlyWhenThereAreSome) {
  TestApp app({register_memory_commands});
  fill(app, {{"user_info", "U", 1}}, {{"m1", "Hook", "k", "1", 0, 0}});
  // The only memory row has auto_load 0, so nothing is printed.
  EXPECT_EQ(stdout_of([&] { build_sticky_context_text(app.app.db.get()); }), "");
  fill(app, {}, {{"m2", "Hook", "k2", "2", 0, 1}, {"m3", "Hook", "k3", "3", 0, 1}});
  // The store now holds three memory rows, but only m2 and m3 are marked for loading, so the line
  // says 2.
  EXPECT_EQ(stdout_of([&] { build_sticky_context_text(app.app.db.get()); }),
            "🧠 2 Auto-Load Memory-Einträge in Context injiziert\n");
}

TEST(StickyContextText, FailuresGiveNothingOrLeaveMemoryOut) {
  {
    TestApp app({register_memory_commands}, /*open_db=*/false);
    EXPECT_EQ(build_sticky_context_text(app.app.db.get()), std::nullopt);  // no database at all
  }
  TestApp app({register_memory_commands});
  fill(app, {{"user_info", "U", 1}}, {{"m1", "Hook", "k", "1", 0, 1}});
  // The complete text comes first as a reference, so that the checks below show exactly which part
  // each bad row removes.
  EXPECT_EQ(build_sticky_context_text(app.app.db.get()),
            "<critical-context>\n**User:** U\n</critical-context>\n\n## Persistentes Gedächtnis\n- **k** (Hook): 1\n");
  // A memory row that cannot be read drops the memory block, the sticky block stays.
  exec_sql(app, "INSERT INTO memory (id, category, key, value, use_count) VALUES ('bad', 'Hook', 'k', '1', -1)");
  // The negative use_count makes one row unreadable, and the good row, shown a moment ago,
  // disappears with it.
  EXPECT_EQ(build_sticky_context_text(app.app.db.get()), "<critical-context>\n**User:** U\n</critical-context>");
  // A sticky row that cannot be read gives nothing.
  exec_sql(app, "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('rule:x', 'r', NULL, 'x')");
  // The user_info row is still good, but a null priority in another sticky row discards the whole
  // result.
  EXPECT_EQ(build_sticky_context_text(app.app.db.get()), std::nullopt);
}

}  // namespace
}  // namespace tandrel::test
