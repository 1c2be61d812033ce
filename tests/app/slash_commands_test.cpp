// The slash-command list over a fixture home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "app/commands.h"
#include "app/slash_commands.h"
#include "process_memory.h"
#include "test_app.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// Creates the parent folders first, so a fixture file can be named by its full nested path. Binary
// mode keeps line ends and invalid bytes as given.
void spit(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The category is part of the text because a name alone is not unique: review can be both builtin
// and custom.
std::vector<std::string> names(const std::vector<SlashCommand>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.category + ":" + c.name);
  return out;
}

Paths home_at(const fs::path& home) {
  Paths p;
  p.home = home;
  return p;
}

TEST(SlashCommands, NoClaudeFolderGivesSortedBuiltins) {
  test::TempDir home;
  EXPECT_EQ(names(list_slash_commands(home_at(home.path()))),
            (std::vector<std::string>{"builtin:clear", "builtin:compact", "builtin:cost", "builtin:doctor",
                                      "builtin:help", "builtin:model", "builtin:review"}));
}

TEST(SlashCommands, UnsetOrUnreadableHomeWarnsAndKeepsTableOrder) {
  // The process defaults read HOME: unset or not valid text leaves no home.
  for (const char* home : {static_cast<const char*>(nullptr), "/home/gr\xFC\xDF"}) {
    // The second value holds two Latin-1 bytes that do not form valid UTF-8.
    SCOPED_TRACE(home ? "not UTF-8" : "unset");
    Paths paths;
    {
      // HOME is changed only while the defaults are read; the list afterwards works from the
      // stored paths alone.
      test::ScopedEnv guard("HOME", home);
      paths = Paths::defaults();
    }
    EXPECT_FALSE(paths.home.has_value());
    testing::internal::CaptureStderr();
    auto list = list_slash_commands(paths);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "⚠️ HOME-Umgebungsvariable nicht gesetzt\n");
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"builtin:help", "builtin:clear", "builtin:compact", "builtin:model",
                                        "builtin:cost", "builtin:doctor", "builtin:review"}));
  }
}

TEST(SlashCommands, CustomCommandsAndSkillsFromTheFixture) {
  test::TempDir home;
  fs::path cmds = home / ".claude/commands";
  fs::path skills = home / ".claude/skills";
  spit(cmds / "review.md", "# Mein Review\nmehr");
  spit(cmds / "ab.md", "\n\n## Wort\n");
  spit(cmds / "a-b.md", "---\ntitle: x\n---\n");
  spit(cmds / "empty.md", "");
  spit(cmds / "blank.md", "  \n\t\n");
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter e is one.
  spit(cmds / "latin1.md",
       "Gr\xFC\xDF"
       "e");
  // A heading with marks but no words gives an empty description, while a file without any text
  // gives the German fallback.
  spit(cmds / "hashes.md", "###\n");
  spit(cmds / "crlf.md", "\r\n  # Titel mit CR  \r\nx");
  spit(cmds / ".hidden.md", "versteckt");
  spit(cmds / "upper.MD", "nein");
  spit(cmds / "note.txt", "nein");
  fs::create_directories(cmds / "folder.md");
  // Opening a pipe for reading normally blocks until a writer comes, and none comes here. The list
  // has to report it as unreadable instead of hanging.
  ASSERT_EQ(::mkfifo((cmds / "pipe.md").c_str(), 0600), 0);
  spit(skills / "deploy/SKILL.md", "# Ausrollen\n");
  // A skill folder without SKILL.md and a plain file among the skills are both left out of the
  // list, unlike unreadable commands, which stay in it.
  fs::create_directories(skills / "noskill");
  spit(skills / "plain-file", "x");

  auto list = list_slash_commands(home_at(home.path()));

  struct Expect {
    std::string category, name, description;
  };
  // Builtins come first, then custom commands, then skills, each group sorted by name in byte
  // order: .hidden before a-b, and a-b before ab because the hyphen sorts below b. Neither
  // upper.MD nor note.txt appears, as only the exact ending .md counts.
  std::vector<Expect> expected = {
      {"builtin", "clear", "Chat-Verlauf leeren"},
      {"builtin", "compact", "Konversation kompaktieren (Token sparen)"},
      {"builtin", "cost", "Aktuelle Token-Kosten anzeigen"},
      {"builtin", "doctor", "System-Diagnose und Health-Check"},
      {"builtin", "help", "Hilfe und verfügbare Commands anzeigen"},
      {"builtin", "model", "KI-Modell wechseln (Sonnet/Opus/Haiku)"},
      {"builtin", "review", "Code-Review für aktuelles Projekt"},
      {"custom", ".hidden", "versteckt"},
      {"custom", "a-b", "---"},
      {"custom", "ab", "Wort"},
      {"custom", "blank", "Keine Beschreibung"},
      {"custom", "crlf", "Titel mit CR"},
      {"custom", "empty", "Keine Beschreibung"},
      {"custom", "folder", "Datei nicht lesbar"},
      {"custom", "hashes", ""},
      {"custom", "latin1", "Datei nicht lesbar"},
      {"custom", "pipe", "Datei nicht lesbar"},
      {"custom", "review", "Mein Review"},
      {"skill", "deploy", "Ausrollen"},
  };
  // The loop indexes both lists, so a wrong length has to stop the test here.
  ASSERT_EQ(list.size(), expected.size()) << testing::PrintToString(names(list));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i].category, expected[i].category) << i;
    EXPECT_EQ(list[i].name, expected[i].name) << i;
    EXPECT_EQ(list[i].description, expected[i].description) << list[i].name;
  }
  // Seven builtins and eleven custom commands put the custom review at index 17 and the skill at
  // 18.
  EXPECT_EQ(list[17].source, (cmds / "review.md").string());
  EXPECT_EQ(list[18].source, (skills / "deploy/SKILL.md").string());
  EXPECT_EQ(list[0].source, "builtin");
}

// Of a long file only the start is read: its first line is all a description needs. A file of
// a gigabyte answers as fast as a short one, and the list never holds it.
TEST(SlashCommands, OnlyTheStartOfALongFileIsRead) {
  test::TempDir home;
  const fs::path cmds = home / ".claude/commands";
  spit(cmds / "huge.md", "\n  # Riesig\n");
  fs::resize_file(cmds / "huge.md", std::size_t{1} << 30);  // sparse: the rest reads as NULs
  // A character cut in two at the end of the start is no invalid text; bytes past it are not read.
  const std::string line = "# " + std::string(64 * 1024 - 3, 'a');
  // The line is 2 + 65533 = 65535 bytes long, so the first byte of the two-byte character is the
  // last one within 64 KiB. The expected description ends before it, without half a character.
  spit(cmds / "cut.md", line + "\xC3\xBC" + std::string(1000, 'b') + "\xFF");
  // The invalid byte lies more than 100000 bytes in, well past the part that is read.
  spit(cmds / "late.md", "# Spät\n" + std::string(100000, 'x') + "\xFF");

  // The peak is reset before the baseline is taken; an earlier, higher peak would hide what the
  // list adds.
  test::reset_peak_memory();
  const std::uint64_t before = test::peak_memory_bytes();
  auto list = list_slash_commands(home_at(home.path()));
  const std::uint64_t grown = test::peak_memory_bytes() - before;

  std::map<std::string, std::string> described;
  for (const auto& c : list) described[c.name] = c.description;
  EXPECT_EQ(described["huge"], "Riesig");
  EXPECT_EQ(described["cut"], std::string(64 * 1024 - 3, 'a'));
  EXPECT_EQ(described["late"], "Spät");
  // Holding the whole 1 GiB file would exceed this 64 MiB bound many times over.
  EXPECT_LT(grown, std::uint64_t{64} << 20) << grown << " bytes";
}

TEST(SlashCommands, EmptyHomeLooksBelowTheWorkingDirectory) {
  test::TempDir cwd;
  spit(cwd / ".claude/commands/local.md", "Lokal");
  // The working directory belongs to the whole process, so it is kept here and put back at the
  // end.
  auto old = fs::current_path();
  fs::current_path(cwd.path());
  {
    testing::internal::CaptureStderr();
    // An empty home is still a present one: no warning appears, and .claude is looked up relative
    // to the working directory.
    auto list = list_slash_commands(home_at(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.back().name, "local");
  }
  fs::current_path(old);
}

TEST(SlashCommands, AnsweredInlineAsRecordsInFieldOrder) {
  test::TestApp app({register_core_commands}, false);
  std::string body;
  // The body is read right after invoke without waiting, so the answer has to arrive before invoke
  // returns.
  ASSERT_TRUE(app.dispatcher.invoke({"get_slash_commands", "", "main"}, [&](bool ok, std::string b) {
    EXPECT_TRUE(ok);
    body = std::move(b);
  }));
  // Compared as raw text because parsing the JSON could lose the field order.
  const std::string first =
      R"([{"name":"clear","description":"Chat-Verlauf leeren","category":"builtin","source":"builtin"},{"name":)";
  EXPECT_EQ(body.substr(0, first.size()), first);
}

}  // namespace
}  // namespace tandrel
