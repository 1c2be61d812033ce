// Tool hints and session hints against the test server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "kb_fixture.h"
#include "memory/kb_hint_cache.h"
#include "memory/session_hints.h"
#include "memory/tool_hints.h"
#include "test_app.h"

namespace tandrel {
namespace {

using std::nullopt;
using test::KbTest;

// The search text starts with the tool name unchanged, then the tags a rule finds in the command,
// then the words of the context. Tags come in rule order, not in command order: "docker compose up
// && git pull" gives "git docker". Context words are lower-cased and kept only when longer than
// four bytes, so "beim" goes while "über", four letters but five bytes, stays.
TEST(ToolHintText, TagsFollowTheToolsRulesAndContextWordsFollow) {
  struct Case {
    const char* tool;
    std::optional<std::string> command;
    std::optional<std::string> context;
    const char* expected;
  };
  // Repeats are dropped by comparing whole words with what is already there: "git-log" stays
  // beside "git", and "ÜBER" goes after "über". The tool name is compared as written, which is why
  // "docker" swallows a context word "DOCKER" but "Docker" does not.
  const Case cases[] = {
      {"Read", "/srv/app/htdocs/index.php", nullopt, "Read php"},
      {"Edit", "ui/App.svelte", nullopt, "Edit svelte"},
      {"Write", "web/config.tsx", nullopt, "Write svelte"},
      {"Read", "/opt/dolibarr/main.rs", nullopt, "Read dolibarr rust"},
      {"Bash", "git status", nullopt, "Bash git"},
      {"Bash", "docker compose up && git pull", nullopt, "Bash git docker"},
      {"Bash", "pnpm run build", nullopt, "Bash npm"},
      {"Bash", "node server.js", nullopt, "Bash npm"},
      {"Bash", "mysql -u root", nullopt, "Bash mysql sql"},
      {"Bash", "cargo build --release", nullopt, "Bash cargo rust"},
      {"Bash", "Docker ps", nullopt, "Bash"},  // markers are case-sensitive
      {"bash", "git status", nullopt, "bash"},
      {"Grep", "git", nullopt, "Grep"},
      {"Bash", nullopt, nullopt, "Bash"},
      {"", nullopt, nullopt, ""},
      {"Bash", nullopt, "Fehler beim Kompilieren im Modul Parser", "Bash fehler kompilieren modul parser"},
      {"Bash", nullopt, "  über\tÜBER  Größe\n", "Bash über größe"},
      {"docker", nullopt, "DOCKER docker", "docker"},
      {"Docker", nullopt, "DOCKER", "Docker docker"},
      {"grep", nullopt, "GREP", "grep"},  // four bytes: too short anyway
      {"Bash", "git log", "git-log Status", "Bash git git-log status"},
      // Only the first ten words count, even when some of them are too short.
      {"Bash", nullopt, "a b c d e f g h i j langeswort", "Bash"},
      {"Bash", nullopt, "eins zweiundzwanzig drei vierzig fünfzig", "Bash zweiundzwanzig vierzig fünfzig"},
  };
  for (const auto& c : cases) {
    // A missing command or context is shown as "-", so a failing row can be told from one with an
    // empty string.
    SCOPED_TRACE(std::string(c.tool) + " / " + c.command.value_or("-") + " / " + c.context.value_or("-"));
    EXPECT_EQ(tool_hint_search_text(c.tool, c.command, c.context), c.expected);
  }
}

TEST(ToolHintText, ContentIsShortenedAtThreeHundredBytesOnACharacterBoundary) {
  struct Case {
    std::string content;
    std::string expected;
  };
  const std::string a300(300, 'a');
  const std::string a299(299, 'a');
  // The limit and the mark are decided by bytes. With 299 letters plus "ü" the text has 301 bytes,
  // so it counts as too long; the character is kept whole and the result, with its three dots, is
  // 304 bytes, longer than the input.
  const Case cases[] = {
      {"", ""},
      {a300, a300},
      {a300 + "b", a300 + "..."},
      {a299 + "ü" + "rest", a299 + "ü" + "..."},  // straddles byte 300: taken whole
      {a299 + "ü", a299 + "ü" + "..."},           // 301 bytes: kept whole, still marked
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_hint_content(c.content), c.expected);
}

TEST(SessionHintText, TermsFollowTheProjectName) {
  struct Case {
    std::optional<std::string> project;
    const char* expected;
  };
  // No project and an empty project differ: the empty name is still joined with a space, which
  // leaves a leading blank. The name keeps its case while the terms are found regardless of case.
  // Terms follow rule order, so "KUNDENBERICHT" yields the terms for "bericht" before those for
  // "kunden".
  const Case cases[] = {
      {nullopt, "fehler workaround aktiv"},
      {"", " fehler workaround aktiv"},
      {"Dolibarr-Kunden", "Dolibarr-Kunden dolibarr lunsopter schaltplan fehler workaround aktiv"},
      {"dolibarr", "dolibarr dolibarr fehler workaround aktiv"},
      {"Claude-Tools", "Claude-Tools tandrel webkitgtk fehler workaround aktiv"},
      {"Monatsbericht", "Monatsbericht bericht modul fehler workaround aktiv"},
      {"KUNDENBERICHT", "KUNDENBERICHT bericht modul lunsopter schaltplan fehler workaround aktiv"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_hint_search_text(c.project), c.expected);
}

TEST(SessionHintText, BlockLayout) {
  // An empty tag text and a null one both leave out the "Tags:" line, and line breaks in the
  // content pass through untouched. The closing tag has no line break after it.
  std::vector<KnowledgeHint> hints = {
      {7, "fehler", "Port belegt", "Zeile 1\nZeile 2", "docker,port"},
      {9, "tipp", "Ohne Tags", "Text", std::string()},
      {11, "tipp", "Null Tags", "Mehr", nullopt},
  };
  EXPECT_EQ(format_hint_block(hints),
            "<knowledge-hints>\n"
            "Relevante KB-Einträge (3 Treffer):\n"
            "\n**#7** [fehler] Port belegt\nZeile 1\nZeile 2\nTags: docker,port\n"
            "\n**#9** [tipp] Ohne Tags\nText\n"
            "\n**#11** [tipp] Null Tags\nMehr\n"
            "</knowledge-hints>");
}

// Every test gets its own app, while the knowledge table and the hint cache are shared and are
// emptied by KbTest::SetUp. The app reads its connection settings from the environment at call
// time, so a test may change them after the app exists.
class Hints : public KbTest {
 protected:
  test::KnowledgeApp app;
};

// Most important first, as the knowledge lists: priority 1 ("Kritisch") leads, the newer of two
// alike comes first, and the limit cuts the least important.
TEST_F(Hints, ToolHintsAreTheThreeMostImportantAmongMatches) {
  // Four active entries match "git", with priorities 4, 2, 2 and 1. The limit of three drops "Git
  // Bisect", and the February date puts "Git Hooks" before "Git Stash". The archived entry and the
  // Python one have priority 1, so either would show up at the top if the status or the match were
  // ignored.
  seed({.title = "Git Bisect", .content = "bisect", .tags = "git", .priority = 4});
  seed({.title = "Git Stash", .content = "stash", .tags = "git", .priority = 2, .updated_at = "2024-01-01 00:00:00"});
  seed({.title = "Git Hooks", .content = "hooks", .tags = "git", .priority = 2, .updated_at = "2024-02-01 00:00:00"});
  seed({.title = "Git Rebase", .content = "rebase", .tags = "git", .priority = 1});
  seed({.title = "Git alt", .content = "alt", .tags = "git", .priority = 1, .status = "archived"});
  seed({.title = "Python venv", .content = "venv", .tags = "python", .priority = 1});

  Json hints;
  std::string out =
      test::stdout_of([&] { hints = app.call("get_tool_hints", {{"tool", "Bash"}, {"command", "git status"}}); });
  EXPECT_EQ(out, "💡 3 Wissens-Hints geladen für Tool 'Bash': [\"Git Rebase\", \"Git Hooks\", \"Git Stash\"]\n");
  std::vector<std::string> titles;
  for (const auto& h : hints) titles.push_back(h["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Git Rebase", "Git Hooks", "Git Stash"}));
  EXPECT_EQ(hints[0].size(), 11u);

  // No match: nothing is printed.
  out = test::stdout_of([&] {
    // A context of null is accepted and counts as no context.
    EXPECT_EQ(app.call("get_tool_hints", {{"tool", "Bash"}, {"command", "ls"}, {"context", nullptr}}), Json::array());
    EXPECT_EQ(app.call("format_tool_hints", {{"tool", "Bash"}, {"command", "ls"}}), "");
  });
  EXPECT_EQ(out, "");
  // The tool is the one required argument here, and the error text has to name it.
  EXPECT_NE(app.call_error("get_tool_hints", {{"command", "git"}}).find("tool"), std::string::npos);
}

TEST_F(Hints, FormattedToolHintsListTitleCategoryAndShortenedContent) {
  seed({.category = "tipp", .title = "Cache leeren", .content = "make clean ausführen", .tags = "make"});
  // The command is absent, so the entry is found through the context alone. The search text also
  // holds "bash" and "bitte", which the entry lacks: an entry need not contain every word to
  // match.
  EXPECT_EQ(app.call("format_tool_hints", {{"tool", "Bash"}, {"context", "cache leeren bitte"}}),
            "<knowledge-hints>\nRelevante Informationen für Bash:\n\n**Cache leeren** (tipp)\nmake clean "
            "ausführen\n</knowledge-hints>");

  // The table is emptied so that the exact comparison below sees a single entry.
  admin().execute("DELETE FROM knowledge");
  // The "ä" takes bytes 300 and 301, so the cut falls inside it and the output must carry it whole
  // before the dots.
  std::string long_content = std::string(299, 'x') + "ä und weiter";
  seed({.category = "fehler", .title = "Langer Eintrag", .content = long_content, .tags = "lang"});
  EXPECT_EQ(app.call("format_tool_hints", {{"tool", "lang"}}),
            "<knowledge-hints>\nRelevante Informationen für lang:\n\n**Langer Eintrag** (fehler)\n" +
                std::string(299, 'x') + "ä...\n</knowledge-hints>");
}

TEST_F(Hints, SessionHintsBuildTheBlockAndCacheItForSixtySeconds) {
  KbHintCache::TimePoint now = std::chrono::steady_clock::now();
  // The cache asks this function for the time. It refers to the local variable, so adding seconds
  // to it ages the cached blocks without any waiting.
  kb_hint_cache().set_clock([&now] { return now; });

  auto a = seed({.category = "fehler",
                 .title = "Dolibarr Modul Fehler",
                 .content = "Workaround: Cache leeren",
                 .tags = "dolibarr",
                 .priority = 3});
  // This entry covers two rules of the session block: content is cut to 300 bytes without the dots
  // that tool hints add, and empty tags give no "Tags:" line. It is seeded second but has priority
  // 1, so insertion order would put it in the wrong place.
  auto b = seed(
      {.category = "tipp", .title = "Dolibarr Hinweis", .content = std::string(400, 'y'), .tags = "", .priority = 1});
  seed({.category = "tipp", .title = "Dolibarr Archiv", .content = "alt", .priority = 9, .status = "archived"});

  // The log cuts the 41-byte search text to 40 bytes; the cache key keeps it whole.
  const std::string search = "dolibarr dolibarr fehler workaround aktiv";
  // The last byte is lost, so the second log line ends in "akti" while the first one shows the
  // text in full.
  const std::string cut = search.substr(0, 40);
  std::string first;
  std::string out = test::stdout_of([&] { first = app.call("get_session_hints", {{"projectName", "dolibarr"}}); });
  EXPECT_EQ(out, "📋 Proaktive KB-Abfrage: '" + search + "'\n🔍 KB-Hints für '" + cut + "': 2 Treffer, " +
                     std::to_string(first.size()) + " Bytes (cached)\n");
  // The more important entry (priority 1) first.
  EXPECT_EQ(first,
            "<knowledge-hints>\nRelevante KB-Einträge (2 Treffer):\n"
            "\n**#" +
                std::to_string(b) + "** [tipp] Dolibarr Hinweis\n" + std::string(300, 'y') +
                "\n"
                "\n**#" +
                std::to_string(a) +
                "** [fehler] Dolibarr Modul Fehler\nWorkaround: Cache leeren\n"
                "Tags: dolibarr\n"
                "</knowledge-hints>");
  // The key is the full search text, a colon and 5, the same number as the entries a block can
  // hold. The text stored under it is exactly what the caller received.
  EXPECT_EQ(kb_hint_cache().lookup("dolibarr dolibarr fehler workaround aktiv:5"), first);

  // Within 60 seconds the cache answers; the changed table is not asked.
  admin().execute("DELETE FROM knowledge");
  // One second short of the limit the entry must still be valid; the next step lands on 60
  // exactly, where it no longer is. Together they fix the boundary.
  now += std::chrono::seconds(59);
  out = test::stdout_of([&] { EXPECT_EQ(app.call("get_session_hints", {{"projectName", "dolibarr"}}), first); });
  EXPECT_EQ(out, "📋 Proaktive KB-Abfrage: '" + search + "'\n⚡ KB-Cache HIT für '" + cut + "'\n");

  // At 60 seconds the knowledge base is asked again: no hits now, and that is cached too.
  now += std::chrono::seconds(1);
  // An empty answer from a working knowledge base is a result like any other and takes the place
  // of the old block under the same key.
  out = test::stdout_of([&] { EXPECT_EQ(app.call("get_session_hints", {{"projectName", "dolibarr"}}), ""); });
  EXPECT_EQ(out, "📋 Proaktive KB-Abfrage: '" + search + "'\n🔍 KB-Hints für '" + cut + "': keine Treffer\n");
  seed({.title = "Dolibarr neu", .content = "neu", .tags = "dolibarr"});
  // The clock has not moved since the empty result was stored, so the new entry stays hidden.
  // Callers that need fresh entries earlier have to invalidate the cache.
  EXPECT_EQ(app.call("get_session_hints", {{"projectName", "dolibarr"}}), "");

  // Emptying the cache makes the next call ask again.
  out = test::stdout_of([&] { EXPECT_EQ(app.call("invalidate_kb_cache"), "1 Cache-Eintraege geloescht"); });
  EXPECT_EQ(out, "🗑️ KB-Cache invalidiert (1 Eintraege geloescht)\n");
  EXPECT_NE(app.call("get_session_hints", {{"projectName", "dolibarr"}}).get<std::string>().find("Dolibarr neu"),
            std::string::npos);
}

// Of more matches than the five a block holds, the least important are left out.
TEST_F(Hints, SessionHintsKeepTheFiveMostImportant) {
  // Seeding runs from the least to the most important, so neither insertion order nor a cut made
  // before sorting could give the expected list. Priority 6 is the entry that falls out.
  for (int priority = 6; priority >= 1; --priority)
    seed({.category = "fehler",
          .title = "Workaround " + std::to_string(priority),
          .content = "fehler aktiv",
          .priority = priority});
  std::string block = app.call("get_session_hints");
  std::vector<std::string> titles;
  // Titles are read back from the heading lines: each starts after the "] " that closes the
  // category and runs to the end of the line. This works because neither the seeded titles and
  // contents nor the block's own header contain "] ".
  for (std::size_t at = block.find("] "); at != std::string::npos; at = block.find("] ", at + 2))
    titles.push_back(block.substr(at + 2, block.find('\n', at) - at - 2));
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Workaround 1", "Workaround 2", "Workaround 3", "Workaround 4", "Workaround 5"}));
}

TEST_F(Hints, SessionHintsWithoutProjectSearchTheStandingTerms) {
  seed({.category = "fehler", .title = "Aktiver Workaround", .content = "fehler umgehen", .priority = 2});
  std::string block = app.call("get_session_hints", {{"projectName", nullptr}});
  EXPECT_NE(block.find("Aktiver Workaround"), std::string::npos);
  EXPECT_EQ(app.call("get_session_hints"), block);  // absent: the same key
  EXPECT_EQ(kb_hint_cache().lookup("fehler workaround aktiv:5"), block);
  // Null and absent project names have shared one cache entry; a second one would mean that the
  // two calls built different keys.
  EXPECT_EQ(kb_hint_cache().size(), 1u);
  // A name whose 40th and 60th bytes fall inside an umlaut: the log lines end before it.
  const std::string a39(39, 'a'), b18(18, 'b');
  // The name has 39 + 2 + 18 + 2 bytes, so "ü" covers bytes 40 and 41 and "ö" covers 60 and 61.
  // The first log line is limited to 60 bytes and ends after 59; the second is limited to 40 and
  // ends after 39. Hint content does the opposite and keeps the character at its limit.
  std::string odd = a39 + "ü" + b18 + "ö";
  std::string out =
      test::stdout_of([&] { EXPECT_TRUE(app.call("get_session_hints", {{"projectName", odd}}).is_string()); });
  const std::string lines =
      "📋 Proaktive KB-Abfrage: '" + a39 + "ü" + b18 + "'\n🔍 KB-Hints für '" + a39 + "': 1 Treffer, ";
  // Only the start of the output is compared, because the byte count that follows depends on the
  // block.
  EXPECT_EQ(out.rfind(lines, 0), 0u) << out;
}

TEST_F(Hints, UnreachableOrSilentKnowledgeBaseGivesNoHintsAndCachesNothing) {
  seed({.category = "fehler", .title = "Workaround", .content = "fehler aktiv"});
  const std::string asked = "📋 Proaktive KB-Abfrage: 'fehler workaround aktiv'\n";
  // A failed connection must not fail the call: the caller gets an empty string and the reason
  // appears only in the log.
  setenv("CLAUDE_MYSQL_HOST", test::closed_host().c_str(), 1);
  std::string out = test::stdout_of([&] { EXPECT_EQ(app.call("get_session_hints"), ""); });
  EXPECT_EQ(out.rfind(asked + "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: Can't connect to server on", 0), 0u) << out;
  // The host is put back first, so that the next failure comes from the password alone.
  setenv("CLAUDE_MYSQL_HOST", test::kb_server_env().at("CLAUDE_MYSQL_HOST").c_str(), 1);
  setenv("CLAUDE_MYSQL_PASS", "falsch", 1);
  out = test::stdout_of([&] { EXPECT_EQ(app.call("get_session_hints"), ""); });
  EXPECT_EQ(out.rfind(asked + "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: Access denied for user 'claude'", 0), 0u)
      << out;
  {
    test::SilentServer silent;
    setenv("CLAUDE_MYSQL_HOST", silent.host().c_str(), 1);
    // After the connect limit (its text names the usual three seconds).
    app.knowledge().lock()->waits = {.connect = std::chrono::milliseconds(300)};
    // The builder is called directly here, with the app's shared knowledge base and therefore with
    // the shortened limit set above.
    out = test::stdout_of([&] { EXPECT_EQ(build_session_hints(app.knowledge(), nullopt), ""); });
    EXPECT_EQ(out, asked + "⚠️ KB-Hints: DB-Timeout (3s)\n");
    app.knowledge().lock()->waits = {};
  }
  // A failed lookup differs from one without hits: storing its empty string would suppress hints
  // for a minute after the server is back.
  EXPECT_EQ(kb_hint_cache().size(), 0u);

  for (const char* k : {"CLAUDE_MYSQL_HOST", "CLAUDE_MYSQL_PASS"}) setenv(k, test::kb_server_env().at(k).c_str(), 1);
  // The same key is asked again with working settings, and the entry appears at once, without
  // invalidating the cache or moving the clock.
  EXPECT_NE(app.call("get_session_hints").get<std::string>().find("Workaround"), std::string::npos);
}

TEST_F(Hints, KnowledgeBaseThatStopsAnsweringAfterTheLoginFailsTheLookupAndCachesNothing) {
  test::StallingServer stalling;
  test::ScopedEnv host("CLAUDE_MYSQL_HOST", stalling.host().c_str());
  // Only the wait for answers is shortened. The login succeeds on this server, so it is the query
  // that runs out of time, and that reaches the caller as an error instead of an empty result.
  app.knowledge().lock()->waits = {.io = std::chrono::seconds(1)};
  // After the read limit, with the client's text, as any failed query.
  std::string err;
  test::stdout_of([&] { err = app.call_error("get_session_hints", {{"projectName", "x"}}); });
  EXPECT_NE(err.find("Lost connection"), std::string::npos) << err;
  EXPECT_EQ(kb_hint_cache().size(), 0u);
}

TEST_F(Hints, SessionHintsFailWithTheServersTextWhenTheQueryFails) {
  // The login works for this database but it has no knowledge table, so the failure comes from the
  // query. The variable can stay changed, since SetUp writes all connection variables again before
  // the next test of this fixture.
  setenv("CLAUDE_MYSQL_DB", "claude_bare", 1);
  std::string err = app.call_error("get_session_hints", {{"projectName", "x"}});
  EXPECT_NE(err.find("claude_bare.knowledge' doesn't exist"), std::string::npos) << err;
  EXPECT_EQ(kb_hint_cache().size(), 0u);
}

}  // namespace
}  // namespace tandrel
