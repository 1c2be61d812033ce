#include "memory/session_hints.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "command/command.h"
#include "memory/kb_hint_cache.h"
#include "memory/keywords.h"
#include "memory/knowledge_base.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {
constexpr std::int64_t kHintLimit = 5;
}  // namespace

std::string session_hint_search_text(const std::optional<std::string>& project_name) {
  std::vector<std::string> terms;
  if (project_name) {
    terms.push_back(*project_name);
    const std::string lower = text::to_lower_unicode(*project_name);
    if (lower.find("dolibarr") != std::string::npos) terms.emplace_back("dolibarr");
    if (lower.find("claude") != std::string::npos) terms.push_back(fmt::format("tandrel {}", kShellFrameworkTerm));
    if (lower.find("bericht") != std::string::npos) terms.emplace_back("bericht modul");
    if (lower.find("kunden") != std::string::npos) terms.emplace_back("lunsopter schaltplan");
  }
  terms.emplace_back("fehler workaround aktiv");
  return fmt::format("{}", fmt::join(terms, " "));
}

std::string format_hint_block(const std::vector<KnowledgeHint>& hints) {
  std::vector<std::string> lines;
  lines.emplace_back("<knowledge-hints>");
  lines.push_back(fmt::format("Relevante KB-Einträge ({} Treffer):", hints.size()));
  for (const auto& h : hints) {
    lines.push_back(fmt::format("\n**#{}** [{}] {}", h.id, h.category, h.title));
    lines.push_back(h.content_preview);
    if (h.tags && !h.tags->empty()) lines.push_back(fmt::format("Tags: {}", *h.tags));
  }
  lines.emplace_back("</knowledge-hints>");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string build_session_hints(const std::optional<std::string>& project_name) {
  const std::string search = session_hint_search_text(project_name);
  log::out(fmt::format("📋 Proaktive KB-Abfrage: '{}'", text::cut_utf8(search, 60)));
  const std::string key = fmt::format("{}:{}", search, kHintLimit);
  const auto short_search = text::cut_utf8(search, 40);

  if (auto cached = kb_hint_cache().lookup(key)) {
    log::out(fmt::format("⚡ KB-Cache HIT für '{}'", short_search));
    return *cached;
  }

  std::optional<kb::Connection> conn = connect_for_hints();
  if (!conn) return {};

  std::vector<KnowledgeHint> hints;
  try {
    auto rows = conn->query(
        "SELECT\n"
        "id, category, title,\n"
        "SUBSTRING(content, 1, 300) as content_preview,\n"
        "tags,\n"
        "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance\n"
        "FROM knowledge\n"
        "WHERE status = 'active'\n"
        "AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE)\n"
        "ORDER BY priority DESC, relevance DESC\n"
        "LIMIT ?",
        {search, search, kHintLimit});
    for (const auto& row : rows) {
      KnowledgeHint h;
      h.id = kb::as_int(row.at(0));
      h.category = kb::as_text(row.at(1));
      h.title = kb::as_text(row.at(2));
      h.content_preview = kb::as_text(row.at(3));
      h.tags = kb::as_opt_text(row.at(4));
      if (!text::is_valid_utf8(h.category) || !text::is_valid_utf8(h.title) || !text::is_valid_utf8(h.content_preview) ||
          (h.tags && !text::is_valid_utf8(*h.tags)))
        throw kb::KbError("Hinweis nicht lesbar: kein gültiges UTF-8");
      hints.push_back(std::move(h));
    }
  } catch (const kb::KbError& e) {
    throw CommandError(e.what());
  }
  conn.reset();

  if (hints.empty()) {
    log::out(fmt::format("🔍 KB-Hints für '{}': keine Treffer", short_search));
    hint_cache_insert(key, {});
    return {};
  }
  std::string block = format_hint_block(hints);
  log::out(fmt::format("🔍 KB-Hints für '{}': {} Treffer, {} Bytes (cached)", short_search, hints.size(), block.size()));
  hint_cache_insert(key, block);
  return block;
}

}  // namespace tandrel
