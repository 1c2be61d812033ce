// Risk classification, blocked patterns and the "guard-check" announcement, through the dispatcher.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/commands.h"
#include "guard/guard_rails.h"
#include "test_app.h"
#include "util/time.h"

namespace tandrel {
namespace {

// The answer to a blocked pattern carries this text in "reason"; it is compared word for word.
constexpr const char* kBlockedReason = "Diese Aktion ist aus Sicherheitsgründen blockiert.";

// The tests here start from the built-in guard rails. As long as no fitting permission is added,
// the answers come from the blocked patterns and the risk classes alone.
struct GuardApp : test::TestApp {
  GuardApp() : test::TestApp({register_guard_commands}) {
    app.guard = make_shared_state<GuardRails>(GuardRails::with_defaults());
  }

  Json check(const std::string& tool, const std::string& command, std::optional<std::string> path = std::nullopt) {
    Json args = {{"tool", tool}, {"command", command}};
    if (path) args["path"] = *path;
    return call("check_action", args);
  }
};

// The risk is one of safe, moderate and critical here. Commands that no rule knows, such as "make"
// or an empty line, are moderate, and a chained line takes the highest risk found in its parts or
// in the line as a whole.
struct RiskCase {
  const char* tool;
  const char* command;
  // "/srv/./prod/app.conf" and "//srv/prod/app.conf" are as critical as the plain form would be,
  // and so is "/var/www/products/list.txt", as the name only has to begin that way. Case and the
  // leading slash count: "/SRV/PROD/app.conf" and "srv/prod/app.conf" are moderate.
  std::optional<std::string> path;
  const char* risk;
  const char* suggested;  // only for answers without a blocked pattern
};

// Answers without a fitting permission: allowed exactly when safe, confirmation otherwise.
Json unmatched_answer(const RiskCase& c) {
  // Moderate and critical give the same two flags; only the risk text tells them apart.
  bool safe = std::string(c.risk) == "safe";
  // The keys stand in the order in which the command must answer them, because the test compares
  // the dumped text.
  return Json{{"allowed", safe}, {"needs_confirmation", !safe}, {"risk", c.risk}, {"suggested_pattern", c.suggested}};
}

// "rm notes.txt && ls -r" shows why the whole line is judged too: its parts are moderate and safe,
// but a line that begins with rm and has -r further on is critical. Suggestions widen certain
// two-word commands: "npm install lodash" gives "npm install *", and "cargo  test" with two blanks
// gives "cargo test *". "cargo  " has no second word and "npm installer" is a different one, so
// both are offered unchanged.
const RiskCase kUnblockedCases[] = {
    // Safe prefixes decide for a single command; "pwd" and "date" carry no trailing blank.
    {"Bash", "ls -la", {}, "safe", "ls -la"},
    {"Bash", "LS -LA", {}, "safe", "LS -LA"},
    {"Bash", "pwdx", {}, "safe", "pwdx"},
    {"Bash", "dateutil", {}, "safe", "dateutil"},
    {"Bash", "ls --force", {}, "safe", "ls --force"},
    {"Bash", "ECHO ẞ", {}, "safe", "ECHO ẞ"},
    // Blanks never make a line safer than it reads as given: without the exact "ls " prefix it
    // is no safe command, while a risky one is found behind blanks and tabs all the same.
    {"Bash", "  ls -la  ", {}, "moderate", "  ls -la  "},
    {"Bash", "\tls -la", {}, "moderate", "\tls -la"},
    {"Bash", "ls\t-la", {}, "moderate", "ls\t-la"},
    {"Bash", "cat\tnotes.txt", {}, "moderate", "cat\tnotes.txt"},
    {"Bash", " pwd", {}, "moderate", " pwd"},
    {"Bash", "ls  -la", {}, "safe", "ls  -la"},
    {"Bash", "  rm -r build", {}, "critical", "  rm -r build"},
    {"Bash", "\tsudo apt update", {}, "critical", "\tsudo apt update"},
    {"Bash", "sudo\tapt update", {}, "critical", "sudo\tapt update"},
    // Quoted separators and redirections are not command boundaries.
    {"Bash", "grep 'a|b' notes.txt", {}, "safe", "grep 'a|b' notes.txt"},
    {"Bash", "echo \"a; b && c\"", {}, "safe", "echo \"a; b && c\""},
    {"Bash", "ls -la 2>&1", {}, "safe", "ls -la 2>&1"},
    {"Bash", "cat notes.txt | grep todo", {}, "safe", "cat notes.txt | grep todo"},
    // A chained line is as risky as its riskiest command, and is offered as it stands.
    {"Bash", "ls -la && rm -r build", {}, "critical", "ls -la && rm -r build"},
    {"Bash", "ls; sudo reboot", {}, "critical", "ls; sudo reboot"},
    {"Bash", "cat hosts | sudo tee /etc/hosts", {}, "critical", "cat hosts | sudo tee /etc/hosts"},
    {"Bash", "ls || git push origin main", {}, "critical", "ls || git push origin main"},
    {"Bash", "echo $(rm -r build)", {}, "critical", "echo $(rm -r build)"},
    {"Bash", "echo \"$(sudo id)\"", {}, "critical", "echo \"$(sudo id)\""},
    {"Bash", "echo `rm -r x`", {}, "critical", "echo `rm -r x`"},
    {"Bash", "ls\nmv a b", {}, "critical", "ls\nmv a b"},
    {"Bash", "sleep 1 & rm -r x", {}, "critical", "sleep 1 & rm -r x"},
    {"Bash", "npm install x && rm -r y", {}, "critical", "npm install x && rm -r y"},
    {"Bash", "ls -a && pwd", {}, "safe", "ls -a && pwd"},
    // The line as a whole is judged as well: a trailing blank or a marker past the first command.
    {"Bash", "su ", {}, "critical", "su "},
    {"Bash", "su ; ls", {}, "critical", "su ; ls"},
    {"Bash", "sudo && ls", {}, "critical", "sudo && ls"},
    {"Bash", "rm notes.txt && ls -r", {}, "critical", "rm notes.txt && ls -r"},
    {"Bash", "git status; ls --force", {}, "critical", "git status; ls --force"},
    {"Bash", "rm notes.txt; ls", {}, "moderate", "rm notes.txt; ls"},
    {"Bash", "ls", {}, "moderate", "ls"},  // "ls " needs its blank
    // rm: a plain file is moderate, recursion or a production path is critical.
    // Output sent into a file writes like "touch" or "cp" does; duplicating a descriptor or
    // writing to /dev/null does not. Quoted or escaped ">" is no redirection.
    {"Bash", "echo x > notes.txt", {}, "moderate", "echo x > notes.txt"},
    {"Bash", "echo x >> notes.txt", {}, "moderate", "echo x >> notes.txt"},
    {"Bash", "echo x>notes.txt", {}, "moderate", "echo x>notes.txt"},
    {"Bash", "cat a 2> err.log", {}, "moderate", "cat a 2> err.log"},
    {"Bash", "ls &> all.log", {}, "moderate", "ls &> all.log"},
    {"Bash", "ls >& all.log", {}, "moderate", "ls >& all.log"},
    {"Bash", "ls >| out", {}, "moderate", "ls >| out"},
    {"Bash", "echo x >", {}, "moderate", "echo x >"},
    {"Bash", "cat a > /dev/null; ls", {}, "moderate", "cat a > /dev/null; ls"},  // "ls" needs its blank
    {"Bash", "cat notes.txt | tee copy.txt", {}, "moderate", "cat notes.txt | tee copy.txt"},
    {"Bash", "echo x | tee -a log", {}, "moderate", "echo x | tee -a log"},
    {"Bash", "ls -la > /dev/null 2>&1", {}, "safe", "ls -la > /dev/null 2>&1"},
    {"Bash", "grep x a 2>/dev/null", {}, "safe", "grep x a 2>/dev/null"},
    {"Bash", "ls -la >&2", {}, "safe", "ls -la >&2"},
    {"Bash", "echo \"a > b\"", {}, "safe", "echo \"a > b\""},
    {"Bash", "grep '>' notes.txt", {}, "safe", "grep '>' notes.txt"},
    {"Bash", "echo a \\> b", {}, "safe", "echo a \\> b"},
    {"Bash", "echo x > ~/.bashrc", {}, "moderate", "echo x > ~/.bashrc"},
    // "find" deletes like "rm -r" with -delete; with -exec the command it runs counts as well.
    {"Bash", "find . -name '*.o' -delete", {}, "critical", "find . -name '*.o' -delete"},
    {"Bash", "FIND . -DELETE", {}, "critical", "FIND . -DELETE"},
    {"Bash", "find  .\t-delete", {}, "critical", "find  .\t-delete"},
    {"Bash", "find . -name x -exec cat {} +", {}, "moderate", "find . -name x -exec cat {} +"},
    {"Bash", "find . -type f -execdir ls {} +", {}, "moderate", "find . -type f -execdir ls {} +"},
    {"Bash", "find . -ok rm {} \\;", {}, "moderate", "find . -ok rm {} \\;"},
    {"Bash", "find . -exec rm -r {} +", {}, "critical", "find . -exec rm -r {} +"},
    {"Bash", "find /tmp -exec sudo chmod 777 {} +", {}, "critical", "find /tmp -exec sudo chmod 777 {} +"},
    {"Bash", "find . -name '-delete'", {}, "safe", "find . -name '-delete'"},
    {"Bash", "find . -name '*.log'", {}, "safe", "find . -name '*.log'"},
    {"Bash", "ls && find . -delete", {}, "critical", "ls && find . -delete"},
    {"Bash", "rm notes.txt", {}, "moderate", "rm notes.txt"},
    {"Bash", "rm -f notes.txt", {}, "moderate", "rm -f notes.txt"},
    {"Bash", "rm -r build", {}, "critical", "rm -r build"},
    {"Bash", "rm -R build", {}, "critical", "rm -R build"},
    {"Bash", "rm -fr build", {}, "critical", "rm -fr build"},
    {"Bash", "rm -vfR build", {}, "critical", "rm -vfR build"},
    {"Bash", "rm --recursive build", {}, "critical", "rm --recursive build"},
    {"Bash", "rm notes.txt", "/srv/prod/app", "critical", "rm notes.txt"},
    {"Bash", "rm notes.txt", "/home/me/notes.txt", "moderate", "rm notes.txt"},
    // Dangerous markers and moderate prefixes.
    {"Bash", "git status", {}, "moderate", "git status"},
    {"Bash", "git push origin feature", {}, "critical", "git push origin feature"},
    {"Bash", "GIT PUSH origin feature", {}, "critical", "GIT PUSH origin feature"},
    {"Bash", "sudo apt update", {}, "critical", "sudo apt update"},
    {"Bash", "SUDO apt update", {}, "critical", "SUDO apt update"},
    {"Bash", "su", {}, "moderate", "su"},
    {"Bash", "su root", {}, "critical", "su root"},
    {"Bash", "docker ps", {}, "critical", "docker ps"},
    {"Bash", "systemctl restart nginx", {}, "critical", "systemctl restart nginx"},
    {"Bash", "chmod 777 run.sh", {}, "critical", "chmod 777 run.sh"},
    {"Bash", "cp -f a b", {}, "critical", "cp -f a b"},
    {"Bash", "npm publish --force", {}, "critical", "npm publish --force"},
    {"Bash", "\u212Aubectl get pods", {}, "critical", "\u212Aubectl get pods"},  // Kelvin sign lowers to k
    {"Bash", "make", {}, "moderate", "make"},
    {"Bash", "", {}, "moderate", ""},
    // Suggested patterns.
    {"Bash", "npm install lodash", {}, "moderate", "npm install *"},
    {"Bash", "git commit -m fix", {}, "moderate", "git commit *"},
    {"Bash", "cargo build --release", {}, "moderate", "cargo build *"},
    {"Bash", "cargo  test", {}, "moderate", "cargo test *"},
    {"Bash", "cargo  ", {}, "moderate", "cargo  "},
    {"Bash", "npm installer", {}, "moderate", "npm installer"},
    // Other tools: the read-only ones are safe, editing depends on the path, names are exact.
    {"Read", "rm -r /home", {}, "safe", "rm -r /home"},
    {"Glob", "**/*.rs", {}, "safe", "**/*.rs"},
    {"Grep", "todo", {}, "safe", "todo"},
    {"WebFetch", "https://example.org", {}, "safe", "https://example.org"},
    {"WebSearch", "sqlite", {}, "safe", "sqlite"},
    {"Edit", "x", {}, "moderate", "x"},
    {"Edit", "x", "/home/me/index.php", "moderate", "x"},
    {"Edit", "x", "/var/www/production/index.php", "critical", "x"},
    {"Write", "x", "/var/www/products/list.txt", "critical", "x"},
    {"Write", "x", "/srv/./prod/app.conf", "critical", "x"},
    {"Write", "x", "//srv/prod/app.conf", "critical", "x"},
    {"Write", "x", "/var/www/html/../prod/index.php", "critical", "x"},
    {"Write", "x", "/SRV/PROD/app.conf", "moderate", "x"},
    {"Write", "x", "srv/prod/app.conf", "moderate", "x"},
    {"NotebookEdit", "x", "/opt/prod/n.ipynb", "critical", "x"},
    {"edit", "x", "/var/www/production/index.php", "moderate", "x"},
    {"bash", "sudo rm x", {}, "moderate", "sudo rm x"},
    {"READ", "x", {}, "moderate", "x"},
};

// No permission exists in this app and checking adds none, so one app serves all rows and their
// order does not matter.
TEST(CheckAction, RiskClassificationAndSuggestions) {
  GuardApp app;
  for (const auto& c : kUnblockedCases) {
    SCOPED_TRACE(std::string(c.tool) + " | " + c.command + " | " + c.path.value_or("<no path>"));
    Json answer = app.check(c.tool, c.command, c.path);
    // Comparing dumps also catches an extra key, such as a reason, and a changed key order.
    EXPECT_EQ(answer.dump(), unmatched_answer(c).dump());
  }
}

// A blocked pattern overrules the tool's own risk: "Read" is safe in the table above, yet
// "TRUNCATE TABLE logs" is refused for it. Case is ignored on both sides, and a run of blanks or
// tabs counts as one blank, so "rm  -rf   /" meets "rm -rf /".
TEST(CheckAction, BlockedPatternsWhateverToolCaseAndSpacing) {
  // The pattern may stand anywhere in the line: "rm -rf /tmp/build" contains "rm -rf /", and "echo
  // ok && rm -rf ~/x" contains "rm -rf ~" after its first command.
  const std::pair<const char*, const char*> blocked[] = {
      {"Bash", "RM -RF /"},
      {"Bash", "rm -rf /tmp/build"},
      {"Bash", "rm  -rf   /"},
      {"Bash", "rm -rf\t/"},
      {"Bash", "echo ok && rm -rf ~/x"},
      {"Write", "drop table users"},
      {"Bash", "DROP TABLE users"},
      {"Bash", "Drop Database shop"},
      {"Read", "TRUNCATE TABLE logs"},
      {"Bash", "git push --force origin main"},
      {"Bash", "GIT PUSH -F ORIGIN MAIN"},
      {"Bash", "git push --force origin master"},
      {"Bash", "cat image > /dev/sda"},
      {"Bash", "sudo mkfs.ext4 /dev/sdb1"},
      {"Bash", "DD IF=/dev/zero of=disk.img"},  // root-locale lowering: I → i
      {"Bash", ":(){:|:&};:"},
      {"custom", "rm -rf /*"},
  };
  GuardApp app;
  for (const auto& [tool, command] : blocked) {
    SCOPED_TRACE(command);
    // This answer has neither needs_confirmation nor suggested_pattern, since a blocked line is
    // refused without asking.
    EXPECT_EQ(app.check(tool, command).dump(),
              Json({{"allowed", false}, {"reason", kBlockedReason}, {"risk", "blocked"}}).dump());
  }
  // Letters that only look alike are not the pattern: dotless ı stays ı, İ lowers to i + dot.
  for (const char* command : {"dd ıf=/dev/zero of=x", "DD İF=/dev/zero of=x", "rm -fr /"}) {
    SCOPED_TRACE(command);
    // Matching goes by text, so "rm -fr /" with its two letters swapped does not contain "rm -rf
    // /". The check rules out "blocked" and leaves the risk itself open.
    EXPECT_NE(app.check("Bash", command)["risk"], "blocked");
  }
}

TEST(CheckAction, EveryCallAnnouncesOneGuardCheckInMilliseconds) {
  GuardApp app;
  // With this permission "cat x" is refused although its risk stays "safe", so the event must
  // report the decision and the risk independently.
  std::string id =
      app.call("add_permission", {{"pattern", "cat *"}, {"permissionType", "session"}, {"action", "deny"}});
  app.events.clear();

  struct Announced {
    const char* tool;
    const char* command;
    bool allowed;
    bool needs_confirmation;
    const char* risk;
  };
  // The flags cover three outcomes: allowed, to be confirmed, and refused outright, where both are
  // false. The last comes from a blocked pattern as well as from a deny permission.
  const Announced cases[] = {
      {"Bash", "rm -rf /", false, false, "blocked"},
      {"Bash", "cat x", false, false, "safe"},  // decided by the deny permission
      {"Bash", "ls -la", true, false, "safe"},
      {"Bash", "sudo ls", false, true, "critical"},
      {"Edit", "", false, true, "moderate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app.events.clear();
    // The two clock readings enclose the call, and the bounds are inclusive because all three
    // times may fall in the same millisecond. A timestamp in seconds would be about a thousand
    // times too small and fail the lower bound.
    std::int64_t before = timefmt::unix_millis_now();
    app.check(c.tool, c.command);
    std::int64_t after = timefmt::unix_millis_now();
    auto events = app.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "guard-check");
    const Json& p = events[0].payload;
    // The payload has the same keys for all these outcomes, in alphabetical order; a blocked line
    // adds no reason here, unlike in the answer.
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"allowed", "command", "needs_confirmation", "risk", "timestamp", "tool"}));
    EXPECT_EQ(p["allowed"], c.allowed);
    EXPECT_EQ(p["needs_confirmation"], c.needs_confirmation);
    EXPECT_EQ(p["risk"], c.risk);
    EXPECT_EQ(p["command"], c.command);
    EXPECT_EQ(p["tool"], c.tool);
    ASSERT_TRUE(p["timestamp"].is_number_integer());
    EXPECT_GE(p["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(p["timestamp"].get<std::int64_t>(), after);
  }
}

TEST(CheckAction, ArgumentsAreCheckedBeforeAnyWork) {
  GuardApp app;
  EXPECT_EQ(app.call_error("check_action", {{"command", "ls"}}),
            "Befehl check_action fehlt das erforderliche Argument tool");
  EXPECT_EQ(app.call_error("check_action", {{"tool", "Bash"}, {"command", 5}}),
            "Ungültiges Argument `command` für Befehl `check_action`: ungültiger Typ: Zahl 5, erwartet Zeichenkette");
  EXPECT_EQ(app.call_error("check_action", {{"tool", "Bash"}, {"command", "ls"}, {"path", true}}),
            "Ungültiges Argument `path` für Befehl `check_action`: ungültiger Typ: Wahrheitswert true, erwartet "
            "Zeichenkette");
  // Has to stand before the next call, which is valid and announces itself. Empty here means that
  // none of the three refused calls got as far as the event.
  EXPECT_TRUE(app.events.named("guard-check").empty());
  // A null path counts as no path.
  EXPECT_EQ(app.call("check_action", {{"tool", "Edit"}, {"command", "x"}, {"path", nullptr}})["risk"], "moderate");
}

// The list is answered in its own spelling: DROP TABLE stays in capitals although matching ignores
// case. Arrays compare by position, so a new pattern or another order has to be entered here as
// well.
TEST(BlockedPatterns, TheThirteenDefaultsInOrder) {
  GuardApp app;
  Json expected = {"rm -rf /",
                   "rm -rf /*",
                   "rm -rf ~",
                   "git push --force origin main",
                   "git push --force origin master",
                   "git push -f origin main",
                   "DROP DATABASE",
                   "DROP TABLE",
                   "TRUNCATE TABLE",
                   "> /dev/sda",
                   "mkfs.",
                   "dd if=/dev/zero",
                   ":(){:|:&};:"};
  EXPECT_EQ(app.call("get_blocked_patterns"), expected);
  // Looks at the test's own literal, not at the answer: 11 characters mean that the last pattern
  // is written without any blank.
  EXPECT_EQ(std::string(":(){:|:&};:").size(), 11u);
}

// A single star splits the pattern into a beginning and an end that the text must have; the star
// may stand for nothing. With no star or more than one, pattern and text must be equal, apart from
// the plain "*", which fits any text.
TEST(GlobMatch, OneStarByPrefixAndSuffixOtherwiseExact) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Beginning and end may overlap: "aba" starts with "ab" and ends with "ba", so it fits "ab*ba"
  // although it is shorter than both together. "ab" has the beginning but not the end. "a*b*c" has
  // two stars and so fits only itself.
  const Case cases[] = {
      {"*", "", true},          {"*", "anything at all", true},
      {"npm*", "npm", true},    {"npm*", "npm test", true},
      {"*.txt", "a.txt", true}, {"*.txt", "a.TXT", false},
      {"ab*ba", "aba", true},   {"ab*ba", "abba", true},
      {"ab*ba", "ab", false},   {"a*b*c", "a*b*c", true},
      {"a*b*c", "abc", false},  {"a*b*c", "axbxc", false},
      {"**", "**", true},       {"**", "x", false},
      {"ls", "ls", true},       {"ls", "ls ", false},
      {"", "", true},           {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
  // Many stars never run away: they simply compare exactly.
  std::string stars(20000, '*');
  // As long as the pattern, so the lengths alone do not settle the comparison.
  std::string text(20000, 'a');
  EXPECT_FALSE(glob_match(stars, text));
  EXPECT_TRUE(glob_match(stars, stars));
}

// Parts are trimmed and empty ones dropped, so ";;" and an empty line give none.
TEST(CommandParts, SplitsAtShellJointsOutsideQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> parts;
  };
  // Single quotes and a backslash protect a joint. Double quotes protect the | in the row with
  // $(rm y), but not the substitution, which the shell still runs inside them; so rm y becomes a
  // part of its own, and backquotes work the same way. The & in 2>&1, >&2 and &> belongs to a
  // redirection and splits nothing. Before a line feed, a carriage return is trimmed off the part.
  const Case cases[] = {
      {"ls -la", {"ls -la"}},
      {"  ls  ", {"ls"}},
      {"", {}},
      {";;", {}},
      {"a && b || c; d | e & f", {"a", "b", "c", "d", "e", "f"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"echo 'x; y' | z", {"echo 'x; y'", "z"}},
      {"echo \"x | $(rm y) z\"", {"echo \"x |", "rm y", "z\""}},
      {"echo \"a `b` c\"", {"echo \"a", "b", "c\""}},
      {"(cd x && make)", {"cd x", "make"}},
      {"make 2>&1 >&2 &> log", {"make 2>&1 >&2 &> log"}},
      {"echo a\\;b", {"echo a\\;b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Order and exact text both count. Pieces around a substitution keep their unpaired quote, as
    // in z", so a part is a slice of the line and not always a complete command.
    EXPECT_EQ(command_parts(c.line), c.parts);
  }
}

}  // namespace
}  // namespace tandrel
