/*
 * Finds up to three knowledge entries that suit a tool use and renders them as a text block.
 * format_tool_hints drives the path: the search text is put together from tool, command and
 * context, the query runs with it, and each entry's content is shortened for display. No result is
 * kept between calls, and database errors pass through to the caller, since nothing here catches
 * them.
 */
#include "memory/tool_hints.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The views point at string literals, which live as long as the program.
struct TagRule {
  std::vector<std::string_view> markers;  // any of them
  std::vector<std::string_view> tags;
};

const std::vector<TagRule>& file_rules() {
  static const std::vector<TagRule> rules = {
      {{"dolibarr"}, {"dolibarr"}},
      {{".php"}, {"php"}},
      {{".rs"}, {"rust"}},
      {{".ts", ".svelte"}, {"svelte"}},
  };
  return rules;
}

const std::vector<TagRule>& shell_rules() {
  static const std::vector<TagRule> rules = {
      {{"npm", "node"}, {"npm"}},     {{"git"}, {"git"}},           {{"docker"}, {"docker"}},
      {{"cargo"}, {"cargo", "rust"}}, {{"dolibarr"}, {"dolibarr"}}, {{"mysql"}, {"mysql", "sql"}},
  };
  return rules;
}

// Tool names match exactly; for any other tool the null result means its command adds no tags.
const std::vector<TagRule>* rules_for(const std::string& tool) {
  if (tool == "Read" || tool == "Edit" || tool == "Write") return &file_rules();
  if (tool == "Bash") return &shell_rules();
  return nullptr;
}

}  // namespace

std::string tool_hint_search_text(const std::string& tool, const std::optional<std::string>& command,
                                  const std::optional<std::string>& context) {
  std::vector<std::string> terms{tool};
  if (command) {
    if (const auto* rules = rules_for(tool)) {
      for (const auto& rule : *rules) {
        // One matching marker is enough, and tags follow the order of the rules, not of the
        // command: Bash with "cargo test && git push" gives "Bash git cargo rust".
        bool hit = std::any_of(rule.markers.begin(), rule.markers.end(),
                               [&](std::string_view m) { return command->find(m) != std::string::npos; });
        if (hit)
          for (auto tag : rule.tags) terms.emplace_back(tag);
      }
    }
  }
  if (context) {
    auto words = text::split_unicode_whitespace(*context);
    // The cut to ten comes before the length filter, so short words use up places too.
    if (words.size() > 10) words.resize(10);
    for (auto w : words) {
      // The length is in bytes: "test" with 4 is skipped, while "über" takes 5 in UTF-8 and stays.
      if (w.size() <= 4) continue;
      std::string lower = text::to_lower_unicode(w);
      // Compares with the tool name and tags as well as earlier words. The tool name keeps its
      // capitals, so "write" from the context is still added after "Write".
      if (std::find(terms.begin(), terms.end(), lower) == terms.end()) terms.push_back(std::move(lower));
    }
  }
  return fmt::format("{}", fmt::join(terms, " "));
}

std::vector<KnowledgeEntry> query_tool_hints(Shared<KnowledgeBase>& kb, const std::string& tool,
                                             const std::optional<std::string>& command,
                                             const std::optional<std::string>& context) {
  // Declared outside the block so that the entries outlive the connection and rows, which are gone
  // before the logging below.
  std::vector<KnowledgeEntry> entries;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    const std::string search = tool_hint_search_text(tool, command, context);
    // Most important first (priority 1, "Kritisch"), as the knowledge lists: the limit cuts the least.
    auto rows = conn.query(knowledge_select() +
                               "\nFROM knowledge\n"
                               "WHERE status = 'active'\n"
                               "AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE)\n"
                               "ORDER BY priority ASC, updated_at DESC, id DESC\n"
                               "LIMIT 3",
                           {search});
    // The mapper relies on the columns that knowledge_select() put into the query above.
    for (const auto& row : rows) entries.push_back(knowledge_entry_from_row(row));
  }
  if (!entries.empty()) {
    std::vector<std::string> titles;
    for (const auto& e : entries) titles.push_back(text::debug_quoted(e.title));
    log::out(fmt::format("💡 {} Wissens-Hints geladen für Tool '{}': [{}]", entries.size(), tool,
                         fmt::join(titles, ", ")));
  }
  return entries;
}

std::string shorten_hint_content(std::string_view content) {
  constexpr std::size_t kLimit = 300;
  if (content.size() <= kLimit) return std::string(content);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the end moves past them. With a
  // two-byte character at bytes 299 and 300, the end becomes 301 and the character stays whole; if
  // a character starts at 300, the cut stays at 300.
  std::size_t end = kLimit;
  while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) ++end;
  return std::string(content.substr(0, end)) + "...";
}

std::string format_tool_hints(Shared<KnowledgeBase>& kb, const std::string& tool,
                              const std::optional<std::string>& command, const std::optional<std::string>& context) {
  auto entries = query_tool_hints(kb, tool, command, context);
  if (entries.empty()) return {};
  std::vector<std::string> lines;
  lines.emplace_back("<knowledge-hints>");
  lines.push_back(fmt::format("Relevante Informationen für {}:", tool));
  for (const auto& e : entries) {
    lines.push_back(fmt::format("\n**{}** ({})", e.title, e.category));
    lines.push_back(shorten_hint_content(e.content));
  }
  lines.emplace_back("</knowledge-hints>");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tandrel
