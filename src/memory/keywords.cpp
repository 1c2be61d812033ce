#include "memory/keywords.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>

#include "util/text.h"

namespace tandrel {
namespace {

// Filler words that never become keywords (exact match on the lower-cased word).
constexpr std::string_view kStopWords[] = {
    "der",    "die",    "das",    "den",   "dem",     "des",     "ein",     "eine",    "einer",    "einem",
    "einen",  "und",    "oder",   "aber",  "doch",    "noch",    "auch",    "nur",     "schon",    "mal",
    "dann",   "ist",    "sind",   "war",   "hat",     "haben",   "wird",    "werden",  "kann",     "können",
    "soll",   "muss",   "müssen", "darf",  "will",    "wollen",  "möchte",  "würde",   "sollte",   "ich",
    "du",     "er",     "sie",    "es",    "wir",     "ihr",     "mein",    "dein",    "sein",     "mit",
    "für",    "auf",    "von",    "aus",   "bei",     "nach",    "über",    "unter",   "vor",      "wie",
    "was",    "wer",    "wo",     "wann",  "warum",   "wieso",   "weshalb", "nicht",   "kein",     "keine",
    "keinen", "keinem", "this",   "that",  "the",     "and",     "for",     "with",    "from",     "into",
    "bitte",  "danke",  "okay",   "alles", "nächste", "mach",    "zeig",    "gib",     "mir",      "dir",
    "uns",    "hier",   "dort",   "jetzt", "gerade",  "einfach", "phase",   "feature", "erstelle", "implementiere",
    "baue",
};
static_assert(std::size(kStopWords) == 101);

// Terms that become keywords wherever they occur; rows 3-6 name this application's own stack.
constexpr std::string_view kTechTerms[] = {
    "mysql",         "docker",       kShellFrameworkTerm, "svelte",  "c++", "cmake", "nixos", "forgejo", "portainer",
    "zavora-daraza", "wissensbasis", "knowledge",         "webhook", "api", "cors",  "jwt",   "sse",     "websocket",
};
static_assert(std::size(kTechTerms) == 18);

struct ProjectRow {
  std::string_view name;
  std::vector<std::string_view> markers;
};

const std::array<ProjectRow, 8>& project_rows() {
  static const std::array<ProjectRow, 8> rows = {{
      {"tandrel", {"tandrel", kShellFrameworkTerm, "svelte", "bridge"}},
      {"dolibarr", {"dolibarr", "custom module", "ombrix.", "dolibarr_test", "kolvintar", "drassmund", "wevrastil"}},
      {"morbeklin", {"morbeklin", "mbk-", "ffmpeg", "docker.morbeklin"}},
      {"nixos", {"nixos", "configuration.nix", "nix-shell", "nixos-rebuild"}},
      {"homeassistant", {"home assistant", "home-assistant", ".storage/", "lovelace"}},
      {"gelvorn", {"gelvorn", "rezept"}},
      {"tormisque", {"tormisque", "eplan"}},
      {"sarnet-vigro", {"sarnet vigro", "sarnet-vigro", "normen"}},
  }};
  return rows;
}

bool is_numeric(UChar32 c) {
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_word_char(UChar32 c) {
  if (c == '-' || c == '_' || c == '.') return true;
  return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c));
}

// The lower-cased text cut into words: every other character separates.
std::vector<std::string> split_words(const std::string& lower) {
  std::vector<std::string> words;
  std::string current;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  const auto len = static_cast<int32_t>(lower.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (is_word_char(c)) {
      current.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool all_numeric(const std::string& w) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(w.data());
  const auto len = static_cast<int32_t>(w.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !is_numeric(c)) return false;
  }
  return true;
}

bool is_stop_word(std::string_view w) {
  return std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords);
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

std::optional<std::string> detect_project(std::string_view text) {
  const std::string lower = text::to_lower_unicode(text);
  for (const auto& row : project_rows())
    for (std::string_view marker : row.markers)
      if (lower.find(marker) != std::string::npos) return std::string(row.name);

  constexpr std::string_view kFolder = "projekte/";
  auto at = lower.find(kFolder);
  if (at == std::string::npos) return std::nullopt;
  auto begin = at + kFolder.size();
  auto end = lower.find('/', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string candidate = lower.substr(begin, end - begin);
  std::replace(candidate.begin(), candidate.end(), ' ', '-');
  if (candidate.size() > 2) return candidate;
  return std::nullopt;
}

std::vector<std::string> extract_keywords(std::string_view message) {
  std::vector<std::string> out;
  if (auto project = detect_project(message)) out.push_back(std::move(*project));

  const std::string lower = text::to_lower_unicode(message);
  for (std::string_view term : kTechTerms)
    if (lower.find(term) != std::string::npos && !contains(out, term)) out.emplace_back(term);

  for (auto& word : split_words(lower)) {
    if (word.size() < 3 || is_stop_word(word) || all_numeric(word)) continue;
    if (!contains(out, word)) out.push_back(std::move(word));
    // Tested after each candidate: a list already full from the steps above still takes one word.
    if (out.size() >= 8) break;
  }
  return out;
}

}  // namespace tandrel
