// No failure is swallowed without a word: every catch body in src/ rethrows, logs (log::ignored
// with its reason, or another log:: line), or turns the failure into a named error result (it
// uses the caught exception, gives a message text, or names an error, failure or refusal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// The logger itself: its own failure while writing a line has nowhere to go.
const char* const kLogger = "util/log.cpp";

// The source with comments blanked and the insides of string and character literals (raw ones
// too) replaced by spaces, so that only code is searched; line breaks stay where they were.
std::string code_only(const std::string& s) {
  std::string out = s;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      std::size_t end = std::min(s.find('\n', i), s.size());
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t end = std::min(s.find("*/", i + 2), s.size() - 2) + 2;
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "R\"") == 0 &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      const std::size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = std::min(s.find(close, open), s.size());
      blank(i + 2, end);
      i = end + close.size();
    } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
      const char quote = s[i];
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != quote) j += s[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The index of the bracket that closes the one at `open`.
std::size_t closing(const std::string& code, std::size_t open, char up, char down) {
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == up) ++depth;
    if (code[i] == down && --depth == 0) return i;
  }
  return std::string::npos;
}

// The line of each silent catch in `source`.
std::vector<int> silent_catches(const std::string& source) {
  static const std::regex catch_start(R"(\bcatch\s*\()");
  static const std::regex speaks(R"(\bthrow\b|\blog::|current_exception|"|error|fail|reject|refus|discarded)",
                                 std::regex::icase);
  static const std::regex last_name(R"((\w+)\s*$)");
  const std::string code = code_only(source);
  std::vector<int> lines;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), catch_start); it != std::sregex_iterator(); ++it) {
    const auto at = static_cast<std::size_t>(it->position());
    const std::size_t paren = at + it->length() - 1;
    const std::size_t paren_end = closing(code, paren, '(', ')');
    const std::size_t brace = code.find('{', paren_end);
    const std::size_t brace_end = closing(code, brace, '{', '}');
    if (paren_end == std::string::npos || brace_end == std::string::npos) continue;
    const std::string declaration = code.substr(paren + 1, paren_end - paren - 1);
    const std::string body = code.substr(brace + 1, brace_end - brace - 1);
    bool carried = std::regex_search(body, speaks);
    std::smatch name;
    if (!carried && declaration.find("...") == std::string::npos && std::regex_search(declaration, name, last_name))
      carried = std::regex_search(body, std::regex("\\b" + name[1].str() + "\\b"));
    if (!carried) lines.push_back(static_cast<int>(std::count(code.begin(), code.begin() + at, '\n')) + 1);
  }
  return lines;
}

TEST(SilentCatch, EveryCatchBodyRethrowsLogsOrNamesTheError) {
  const fs::path src = fs::path(TANDREL_SOURCE_DIR) / "src";
  std::string silent;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string name = fs::relative(entry.path(), src).string();
    if (name == kLogger) continue;
    std::ifstream in(entry.path());
    const std::vector<int> lines = silent_catches({std::istreambuf_iterator<char>(in), {}});
    if (lines.empty()) continue;
    for (int line : lines) silent += "\n  src/" + name + ":" + std::to_string(line);
  }
  EXPECT_TRUE(silent.empty()) << "catch bodies that drop the failure without a word:" << silent;
}

TEST(SilentCatch, TheCheckTellsSilentBodiesFromTalkingOnes) {
  struct Case {
    const char* source;
    int silent;  // how many the check finds
  };
  const Case cases[] = {
      {"try { f(); } catch (const E&) { return std::nullopt; }", 1},
      {"try { f(); } catch (...) {}", 1},
      {"try { f(); } catch (...) { // the comment says \"why\" but nothing logs\n }", 1},
      {"try { f(); } catch (const E&) { throw; }", 0},
      {"try { f(); } catch (const E&) { log::ignored(\"why\"); return {}; }", 0},
      {"try { f(); } catch (const E& e) { answer = e.what(); }", 0},
      {"try { f(); } catch (const E&) { reply(false, \"Unbekannter Fehler\"); }", 0},
      {"try { f(); } catch (const E&) { failure = Failed{}; }", 0},
      {"try { f(); } catch (const E& e) { return std::nullopt; }", 1},
      {"const char* s = R\"(catch (...) {})\"; // catch (...) {}\n", 0},
      {"try { f(); } catch (const E&) { if (x) { y = {}; } return std::nullopt; }", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(silent_catches(c.source).size(), static_cast<std::size_t>(c.silent)) << c.source;
}

}  // namespace
}  // namespace tandrel
