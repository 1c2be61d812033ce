/*
 * Sends save_pattern and detect_issue calls to a test application and checks three things: the
 * JSON answer, the text printed to stdout, and the rows left in the patterns table. A saved
 * pattern is found again when its trigger occurs in an error message, and the tests pin how that
 * search treats letter case, table order, empty text and null columns. GoogleTest builds a new
 * fixture, and so a new app, for each test, so no rows carry over between tests. Where even the
 * cases of one test would disturb each other, each case makes an app of its own.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "helpers.h"

namespace tandrel::test {
namespace {

// Returns a pattern with all eleven fields filled and of the right type. Tests for refusals start
// from it and spoil one field, so the error can only come from that field.
Json pattern(const std::string& id, const std::string& trigger, const std::string& name = "Name") {
  return {{"id", id},
          {"name", name},
          {"description", "Beschreibung " + id},
          {"trigger", trigger},
          {"old_approach", "alt"},
          {"new_approach", "neu"},
          {"reason", "weil"},
          {"occurrence_count", 3},
          {"auto_corrected", true},
          {"created_at", "2026-01-01T00:00:00+01:00"},
          {"updated_at", "2026-01-02T00:00:00+01:00"}};
}

struct PatternFixture : ::testing::Test {
  TestApp app{{register_memory_commands}};
  void save(const Json& p) { app.call("save_pattern", {{"pattern", p}}); }
  Json detect(const std::string& message, const std::string& context = "") {
    // The context is sent even when it is empty, because detect_issue refuses a call that lacks
    // it.
    return app.call("detect_issue", {{"errorMessage", message}, {"context", context}});
  }
};

TEST_F(PatternFixture, SaveAndAnswerAllElevenFields) {
  std::string out = stdout_of([&] { save(pattern("p1", "ENOENT", "Datei fehlt")); });
  EXPECT_EQ(out, "📝 Speichere Vorgehensweise: Datei fehlt\n");
  // The trigger is stored in capitals and the message has it in small letters. The answer still
  // gives the trigger in its stored spelling.
  Json got = detect("Error: enoent: no such file");
  // Comparing the dumped text fixes the order of the fields and their JSON types as well as the
  // values, so a 1 in place of true would fail here.
  EXPECT_EQ(
      got.dump(),
      R"({"id":"p1","name":"Datei fehlt","description":"Beschreibung p1","trigger":"ENOENT","old_approach":"alt",)"
      R"("new_approach":"neu","reason":"weil","occurrence_count":3,"auto_corrected":true,)"
      R"("created_at":"2026-01-01T00:00:00+01:00","updated_at":"2026-01-02T00:00:00+01:00"})");
  {
    // The inner block ends the life of the database handle and the statement before the commands
    // below use the same database.
    auto db = app.app.db->lock();
    auto st = db->prepare("SELECT trigger_text, auto_corrected FROM patterns");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "ENOENT");
    // The column trigger_text holds what the JSON calls trigger, and the boolean true is stored as
    // the integer 1.
    EXPECT_EQ(st.integer(1), 1);
  }
  // Same id: one row, the second.
  save(pattern("p1", "EACCES", "Rechte"));
  EXPECT_EQ(count_rows(app, "patterns"), 1);
  EXPECT_EQ(detect("eacces")["name"], "Rechte");
  // The first trigger went away with the replaced row. JSON null is the answer when no pattern
  // matches.
  EXPECT_EQ(detect("enoent"), nullptr);
}

TEST_F(PatternFixture, SaveRefusesIncompletePatterns) {
  struct Case {
    const char* name;
    Json p;
    // Each refusal has to mention this text, so that the caller learns which field was wrong.
    const char* error_part;
  } cases[] = {
      {"missing reason",
       [] {
         Json p = pattern("x", "t");
         p.erase("reason");
         return p;
       }(),
       "reason"},
      {"trigger_text is not the key",
       [] {
         Json p = pattern("x", "t");
         p.erase("trigger");
         p["trigger_text"] = "t";
         return p;
       }(),
       "trigger"},
      {"negative count",
       [] {
         Json p = pattern("x", "t");
         p["occurrence_count"] = -1;
         return p;
       }(),
       "occurrence_count"},
      {"count too large",
       [] {
         Json p = pattern("x", "t");
         // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold.
         p["occurrence_count"] = 4294967296LL;
         return p;
       }(),
       "occurrence_count"},
      {"auto_corrected not a boolean",
       [] {
         Json p = pattern("x", "t");
         // A 0 is a JSON number and is not taken as false.
         p["auto_corrected"] = 0;
         return p;
       }(),
       "auto_corrected"},
      {"null description",
       [] {
         Json p = pattern("x", "t");
         p["description"] = nullptr;
         return p;
       }(),
       "description"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    std::string out = stdout_of([&] { err = app.call_error("save_pattern", {{"pattern", c.p}}); });
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    // A refused pattern must not be announced, so the check of the fields has to come before the
    // line that is printed on saving.
    EXPECT_EQ(out, "");
  }
  // Counted after all cases, this shows that no refused pattern left a row behind.
  EXPECT_EQ(count_rows(app, "patterns"), 0);
}

TEST_F(PatternFixture, Matching) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> patterns;  // id, trigger, in insertion order
    std::string message;
    const char* want;  // id or nullptr
  } cases[] = {
      {"empty table", {}, "irgendwas", nullptr},
      {"case ignored on both sides", {{"a", "ENOENT"}}, "Fehler enoent beim Lesen", "a"},
      {"letters beyond ASCII", {{"a", "ÄRGER"}}, "so ein ärger", "a"},
      {"full lower-case mapping", {{"a", "STRASSE"}}, "die strasse", "a"},
      {"no occurrence", {{"a", "timeout"}}, "connection refused", nullptr},
      {"first in table order wins", {{"b", "refused"}, {"a", "connection"}}, "connection refused", "b"},
      {"empty trigger matches everything", {{"e", ""}, {"a", "x"}}, "x", "e"},
      {"empty message only matches an empty trigger", {{"a", "x"}, {"e", ""}}, "", "e"},
      {"empty message, no empty trigger", {{"a", "x"}}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty table: a trigger left from an earlier case could match first, and
    // an empty one would match every later message.
    TestApp fresh({register_memory_commands});
    // Saving in the listed order matters for "first in table order wins". Both triggers occur in
    // "connection refused", and b is expected because it was saved first; a choice by id would
    // give a.
    for (const auto& [id, trigger] : c.patterns) fresh.call("save_pattern", {{"pattern", pattern(id, trigger)}});
    // The same answer is expected with and without a context, so the context text takes no part in
    // the search.
    for (const char* context : {"", "ganz anderer Kontext"}) {
      Json got = fresh.call("detect_issue", {{"errorMessage", c.message}, {"context", context}});
      if (c.want)
        EXPECT_EQ(got["id"], c.want);
      else
        EXPECT_TRUE(got.is_null()) << got.dump();
    }
  }
}

TEST_F(PatternFixture, PreviewLineCutsAtCharacterBoundary) {
  // Keeps only what detect_issue prints; the JSON answer is dropped.
  auto line = [&](const std::string& message) { return stdout_of([&] { detect(message); }); };
  EXPECT_EQ(line("kurz"), "🔍 Prüfe auf bekannte Probleme: kurz\n");
  std::string fifty(50, 'a');
  // A message of exactly 50 bytes is shown whole, and nothing marks the end.
  EXPECT_EQ(line(fifty), "🔍 Prüfe auf bekannte Probleme: " + fifty + "\n");
  // Bytes 50 and 51 form one character: 49 bytes are shown.
  std::string split50 = std::string(49, 'a') + "ä" + std::string(9, 'b');
  // 49 + 2 + 9 bytes: this confirms that "ä" takes two bytes in this source, without which the cut
  // would not fall inside a character.
  EXPECT_EQ(split50.size(), 60u);
  EXPECT_EQ(line(split50), "🔍 Prüfe auf bekannte Probleme: " + std::string(49, 'a') + "\n");
  // Bytes 49 and 50 form the character: 50 bytes are shown.
  std::string split49 = std::string(48, 'a') + "ä" + std::string(10, 'b');
  // Here 48 + 2 bytes give exactly 50, so "ä" still fits and the cut falls right behind it.
  EXPECT_EQ(line(split49), "🔍 Prüfe auf bekannte Probleme: " + std::string(48, 'a') + "ä\n");
  // Nothing more is printed when a pattern is found.
  save(pattern("p", "aaa"));
  EXPECT_EQ(line("aaa"), "🔍 Prüfe auf bekannte Probleme: aaa\n");
}

TEST_F(PatternFixture, RowsWithNullsStayUsable) {
  save(pattern("gut", "timeout"));
  // The rows are written with SQL because save_pattern refuses null fields.
  exec_sql(app,
           "INSERT INTO patterns (id, name, description, trigger_text, old_approach, new_approach, reason, "
           "occurrence_count, auto_corrected, created_at, updated_at) VALUES "
           "('alt', 'Alt', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'c', 'u'),"
           "('halb', 'Halb', NULL, 'refused', 'a', NULL, NULL, 2, 0, 'c', 'u')");
  // A row without trigger matches nothing; the others still answer.
  EXPECT_EQ(detect("timeout!")["id"], "gut");
  // A null trigger is not the same as an empty one. An empty trigger would match this message too.
  EXPECT_EQ(detect("irgendwas"), nullptr);
  Json half = detect("connection refused");
  // Null text columns are read as empty strings. The row 'alt', stored before this one, has a null
  // count and does not stop the search either.
  EXPECT_EQ(half.dump(),
            R"({"id":"halb","name":"Halb","description":"","trigger":"refused","old_approach":"a","new_approach":"",)"
            R"("reason":"","occurrence_count":2,"auto_corrected":false,"created_at":"c","updated_at":"u"})");
  // Values out of range still fail the read.
  exec_sql(app, "UPDATE patterns SET occurrence_count = -5 WHERE id = 'alt'");
  // The message "x" contains no stored trigger, and the changed row has none at all. The call
  // fails all the same, so one unreadable row is enough even if it could never match.
  EXPECT_FALSE(app.call_error("detect_issue", {{"errorMessage", "x"}, {"context", ""}}).empty());
}

TEST_F(PatternFixture, ArgumentsAreRequired) {
  EXPECT_NE(app.call_error("detect_issue", {{"errorMessage", "x"}}).find("context"), std::string::npos);
  // A number is refused and not turned into text.
  EXPECT_NE(app.call_error("detect_issue", {{"errorMessage", 1}, {"context", ""}}).find("errorMessage"),
            std::string::npos);
}

}  // namespace
}  // namespace tandrel::test
