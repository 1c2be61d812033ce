#include "memory/compaction.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "util/lines.h"
#include "util/text.h"

namespace tandrel {
namespace {

bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(s, w); });
}

std::string_view strip_quotes(std::string_view w) {
  constexpr std::string_view kStrip = "\"'`()";
  while (!w.empty() && kStrip.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  while (!w.empty() && kStrip.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  return w;
}

constexpr std::array<std::string_view, 3> kDecisionOpeners{"Entscheidung:", "Wir nehmen", "Ich verwende"};
constexpr std::array<std::string_view, 3> kDecisionWords{"Entscheidung", "verwende", "nehmen"};
constexpr std::array<std::string_view, 2> kTodoWords{"TODO", "FIXME"};

}  // namespace

void scan_message_text(std::string_view text, CompactingArchive& into) {
  // A carriage return ends a line only before a line feed: a last one belongs to its line.
  std::vector<std::string_view> lines = text::split_lines(text, text::FinalCarriageReturn::Keep);

  if (contains_any(text, kDecisionOpeners)) {
    std::size_t taken = 0;
    for (std::string_view line : lines) {
      if (taken == 3) break;
      if (!contains_any(line, kDecisionWords)) continue;
      ++taken;  // a line outside the length range still uses up its place
      if (line.size() >= 11 && line.size() <= 199)
        into.decisions.push_back(Decision{"Architektur", std::string(text::trim_unicode(line)), std::nullopt});
    }
  }

  if (contains_any(text, kTodoWords)) {
    std::size_t taken = 0;
    for (std::string_view line : lines) {
      if (taken == 5) break;
      if (!contains_any(line, kTodoWords)) continue;
      ++taken;
      if (line.size() >= 6 && line.size() <= 199) into.open_questions.emplace_back(text::trim_unicode(line));
    }
  }

  for (std::string_view word : text::split_unicode_whitespace(text)) {
    if (word.size() > 99 || !contains(word, "/") || !contains(word, ".")) continue;
    std::string path(strip_quotes(word));
    if (std::find(into.mentioned_files.begin(), into.mentioned_files.end(), path) == into.mentioned_files.end())
      into.mentioned_files.push_back(std::move(path));
  }
}

}  // namespace tandrel
