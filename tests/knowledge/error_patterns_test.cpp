// Automatic error patterns against the test server.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "kb_fixture.h"
#include "memory/error_patterns.h"
#include "test_app.h"

namespace tandrel {
namespace {

using test::KbTest;

// Runs the command against a real knowledge table. The tests read that table directly as well, so
// they check what was stored and not just the reply.
class ErrorPatterns : public KbTest {
 protected:
  test::KnowledgeApp app;

  // Calls the command and returns its reply, the id of the entry. A repeated hash must give the
  // same id as before. The count is signed, so a negative one can be sent.
  Json save(const std::string& hash, const std::string& message, const std::string& tool, int count) {
    return app.call("auto_save_error_pattern",
                    {{"errorHash", hash}, {"errorMessage", message}, {"tool", tool}, {"occurrenceCount", count}});
  }
  // Reads the content straight from the table, independent of the command that returns entries.
  std::string content(std::int64_t id) { return cell_text("SELECT content FROM knowledge WHERE id = ?", id); }
};

TEST(ErrorPatternTexts, TitleContentAndTags) {
  // The tool keeps its spelling in the title and is lower-cased in the tags. The hash is a tag of
  // its own, by which later calls find the entry again.
  auto t = error_pattern_texts("err_1x2y", "npm ERR! missing script", "Bash", 3);
  EXPECT_EQ(t.title, "Auto-Pattern: npm ERR! missing script Fehler in Bash");
  EXPECT_EQ(t.tags, "auto-pattern,fehler,bash,err_1x2y");
  EXPECT_EQ(t.content,
            "## Automatisch erkanntes Fehler-Pattern\n\n**Tool:** Bash\n**Häufigkeit:** 3x aufgetreten\n"
            "**Fehlermeldung:**\n```\nnpm ERR! missing script\n```\n\n**Hash:** `err_1x2y`\n\n"
            "> Dieses Pattern wurde automatisch erstellt nachdem der Fehler 3x aufgetreten ist.\n"
            "> Bitte Lösung/Workaround ergänzen.");

  // An empty message leaves two spaces in the title and an empty code block. Lower-casing covers
  // letters outside ASCII, so "ÄRGER" becomes "ärger".
  auto empty = error_pattern_texts("h", "", "ÄRGER", 0);
  EXPECT_EQ(empty.title, "Auto-Pattern:  Fehler in ÄRGER");
  EXPECT_EQ(empty.tags, "auto-pattern,fehler,ärger,h");
  EXPECT_NE(empty.content.find("```\n\n```"), std::string::npos);
  EXPECT_NE(empty.content.find("0x aufgetreten"), std::string::npos);

  // The excerpts are limited in bytes, 60 for the title and 500 for the content. A character that
  // would be split is left out whole.
  struct Cut {
    std::string message;
    std::size_t title_excerpt;
    std::size_t content_excerpt;
  };
  // In the third case 59 letters and a two-byte "ü" make 61 bytes: the title stops at 59, the
  // content keeps all. In the fourth the "ü" takes bytes 500 and 501, so the content stops at 499.
  const Cut cuts[] = {
      {std::string(60, 'a'), 60, 60},
      {std::string(61, 'a'), 60, 61},
      {std::string(59, 'a') + "ü", 59, 61},  // byte 60 inside the ü
      {std::string(499, 'b') + "ü" + "zz", 60, 499},
      {std::string(700, 'c'), 60, 500},
  };
  for (const auto& c : cuts) {
    auto x = error_pattern_texts("h", c.message, "T", 1);
    EXPECT_EQ(x.title, "Auto-Pattern: " + c.message.substr(0, c.title_excerpt) + " Fehler in T");
    EXPECT_NE(x.content.find("```\n" + c.message.substr(0, c.content_excerpt) + "\n```"), std::string::npos);
  }
}

// In LIKE, "%" and "_" are wildcards, so both get "!" in front, and "!" itself is doubled. Hashes
// like "err_abc" contain an underscore and would otherwise match too much.
TEST(ErrorPatternTexts, LikeEscaping) {
  EXPECT_EQ(escape_like("err_abc"), "err!_abc");
  EXPECT_EQ(escape_like("100%!"), "100!%!!");
  EXPECT_EQ(escape_like("plain"), "plain");
}

// The hash alone identifies the error. Later calls with another message, and even another tool,
// add a note to the same entry.
TEST_F(ErrorPatterns, FirstCallCreatesTheEntryAndLaterCallsAppendNotes) {
  Json id;
  std::string out = test::stdout_of([&] { id = save("err_1x2y", "Permission denied", "Bash", 3); });
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(out, "🆕 Neues Fehler-Pattern in KB gespeichert: #" + id.dump() + " (3x Bash)\n");
  Json e = app.call("get_knowledge", {{"id", id}});
  EXPECT_EQ(e["category"], "fehler");
  EXPECT_EQ(e["title"], "Auto-Pattern: Permission denied Fehler in Bash");
  EXPECT_EQ(e["tags"], "auto-pattern,fehler,bash,err_1x2y");
  EXPECT_EQ(e["priority"], 2);
  EXPECT_EQ(e["status"], "active");
  EXPECT_EQ(e["source"], "auto-pattern");
  EXPECT_TRUE(e["related_ids"].is_null());
  const std::string original = e["content"];

  out = test::stdout_of([&] { EXPECT_EQ(save("err_1x2y", "Permission denied again", "Bash", 4), id); });
  EXPECT_EQ(out, "📝 Fehler-Pattern #" + id.dump() + " aktualisiert (4x)\n");
  EXPECT_EQ(save("err_1x2y", "x", "Edit", -1), id);
  std::string c = content(id);
  // The original text must still stand unchanged at the start. Whatever follows it is the notes.
  ASSERT_EQ(c.rfind(original, 0), 0u);
  std::string notes = c.substr(original.size());
  // Two notes: "\n\n---\nWeiteres Auftreten: <server time> (4x gesamt)", then the same with -1.
  auto first = notes.find("\n\n---\nWeiteres Auftreten: ");
  ASSERT_EQ(first, 0u) << notes;
  EXPECT_NE(notes.find(" (4x gesamt)\n\n---\nWeiteres Auftreten: "), std::string::npos) << notes;
  // The ending is 13 characters long. It shows that the last count is written as given, even when
  // negative.
  EXPECT_EQ(notes.substr(notes.size() - 13), " (-1x gesamt)");
  EXPECT_EQ(kb::as_int(admin().query("SELECT COUNT(*) FROM knowledge")[0][0]), 1);
}

TEST_F(ErrorPatterns, HashMatchesOneWholeTagOnly) {
  // Entries another hash made, or hand-written ones, that a loose pattern match would hit.
  auto longer = seed(
      {.category = "fehler", .title = "längerer Hash", .content = "x", .tags = "auto-pattern,fehler,bash,err_abcd"});
  // An unescaped "_" in "err_abc" would match the X in this tag.
  auto wildcard_hit =
      seed({.category = "fehler", .title = "Platzhalter", .content = "x", .tags = "auto-pattern,fehler,bash,errXabc"});
  // Has exactly the right tag, but an archived entry is not continued.
  auto archived = seed({.category = "fehler",
                        .title = "archiviert",
                        .content = "x",
                        .tags = "auto-pattern,fehler,bash,err_abc",
                        .status = "archived"});
  auto other_category =
      seed({.category = "tipp", .title = "anderes", .content = "x", .tags = "auto-pattern,fehler,bash,err_abc"});

  // All four near misses are passed over and a new entry is made. The second save then finds that
  // one.
  Json id = save("err_abc", "boom", "Bash", 3);
  for (auto other : {longer, wildcard_hit, archived, other_category}) EXPECT_NE(id, other);
  for (auto untouched : {longer, wildcard_hit, archived, other_category}) EXPECT_EQ(content(untouched), "x");
  EXPECT_EQ(save("err_abc", "boom", "Bash", 4), id);

  // "%" and "!" in a hash are plain characters too; a prefix of an existing hash is another hash.
  Json percent = save("100%", "p", "Bash", 3);
  EXPECT_NE(percent, id);
  EXPECT_EQ(save("100%", "p", "Bash", 4), percent);
  Json bang = save("a!b", "p", "Bash", 3);
  EXPECT_EQ(save("a!b", "p", "Bash", 4), bang);
  // "err_ab" is the start of two stored hashes, so a search without the tag borders would return
  // one of them.
  Json prefix = save("err_ab", "p", "Bash", 3);
  EXPECT_NE(prefix, id);
  EXPECT_NE(prefix, longer);

  // A hash in the middle of hand-written tags is found.
  auto hand = seed({.category = "fehler", .title = "Hand", .content = "h", .tags = "docker,deadbeef,netz"});
  // An entry need not have been created by this command: category and tag suffice, and the note is
  // appended to the hand-written text.
  EXPECT_EQ(save("deadbeef", "p", "Bash", 5), hand);
  EXPECT_NE(content(hand).find("(5x gesamt)"), std::string::npos);
}

TEST_F(ErrorPatterns, MissingOrMistypedArgumentsAreRefused) {
  const Json full = {{"errorHash", "h"}, {"errorMessage", "m"}, {"tool", "t"}, {"occurrenceCount", 3}};
  for (const char* key : {"errorHash", "errorMessage", "tool", "occurrenceCount"}) {
    Json missing = full;
    missing.erase(key);
    EXPECT_NE(app.call_error("auto_save_error_pattern", missing).find(key), std::string::npos) << key;
  }
  Json big = full;
  // Larger than a signed 32-bit integer can hold (2147483647). It must be refused by name and not
  // wrap to another number.
  big["occurrenceCount"] = 3000000000LL;
  EXPECT_NE(app.call_error("auto_save_error_pattern", big).find("occurrenceCount"), std::string::npos);
  // None of the refused calls may have written an entry.
  EXPECT_EQ(kb::as_int(admin().query("SELECT COUNT(*) FROM knowledge")[0][0]), 0);
}

}  // namespace
}  // namespace tandrel
