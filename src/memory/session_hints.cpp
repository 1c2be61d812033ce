/*
 * Finds knowledge entries that suit a project and renders them as a text block.
 * build_session_hints derives the search text, asks the hint cache, and only on a miss runs the
 * database lookup and formats the rows. A finished lookup goes into the cache even when it found
 * nothing, while a missing connection or a failed query leaves the cache alone, so the next call
 * tries again.
 */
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
// Serves as the row limit and as part of the cache key, so changing it also stops older keys from
// matching.
constexpr std::int64_t kHintLimit = 5;

// Both placeholders take the same search text: the first MATCH yields the relevance to sort by,
// the second filters the rows. hint_from and the Skip branch read these seven columns by position,
// so the order here is binding. SUBSTRING counts characters, not bytes.
constexpr const char* kHintSelect =
    "SELECT id, category, title,\n"
    "SUBSTRING(content, 1, 300) as content_preview,\n"
    "tags, priority,\n"
    "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance\n"
    "FROM knowledge\n"
    "WHERE status = 'active'\n"
    "AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE)\n";
// Most important first, as the knowledge lists: priority 1 ("Kritisch") leads, so a limit cuts
// the least important entries.
constexpr const char* kOrderPlain = "ORDER BY priority ASC, relevance DESC\n";
// Adds a placeholder between the search texts and the limit. Rows with NULL tags fall to the ELSE
// branch and sort with the untagged ones.
constexpr const char* kOrderProject =
    "ORDER BY\n"
    "CASE WHEN tags LIKE ? THEN 1 ELSE 0 END DESC,\n"
    "priority ASC,\n"
    "relevance DESC\n";

KnowledgeHint hint_from(const kb::Row& row) {
  // Only five cells are read here, but seven are required because the Skip branch reads cells 5
  // and 6 without a check of its own.
  if (row.size() < 7) throw kb::KbError("Hinweis nicht lesbar: zu wenige Spalten");
  KnowledgeHint h;
  h.id = kb::as_int(row[0]);
  h.category = kb::as_text(row[1]);
  h.title = kb::as_text(row[2]);
  h.content_preview = kb::as_text(row[3]);
  h.tags = kb::as_opt_text(row[4]);
  return h;
}

bool is_utf8(const KnowledgeHint& h) {
  return text::is_valid_utf8(h.category) && text::is_valid_utf8(h.title) && text::is_valid_utf8(h.content_preview) &&
         (!h.tags || text::is_valid_utf8(*h.tags));
}

}  // namespace

std::optional<std::vector<KnowledgeHint>> lookup_knowledge_hints(Shared<KnowledgeBase>& kb, const HintQuery& q,
                                                                 UnreadableHint unreadable) {
  std::optional<kb::Connection> conn = connect_for_hints(kb);
  if (!conn) return std::nullopt;
  std::string sql = std::string(kHintSelect) + (q.project ? kOrderProject : kOrderPlain) + "LIMIT ?";
  // Values must follow the placeholders' order in the joined SQL: search, search, the project
  // pattern if there is one, limit.
  std::vector<kb::Value> params{q.search, q.search};
  if (q.project) params.emplace_back(fmt::format("%{}%", *q.project));
  params.emplace_back(q.limit);

  std::vector<KnowledgeHint> hints;
  try {
    for (const auto& row : conn->query(sql, params)) {
      // With Fail, an error from one row leaves the loop for the outer catch, so the hints
      // gathered so far are dropped and the caller gets a CommandError.
      if (unreadable == UnreadableHint::Fail) {
        KnowledgeHint h = hint_from(row);
        if (!is_utf8(h)) throw kb::KbError("Hinweis nicht lesbar: kein gültiges UTF-8");
        hints.push_back(std::move(h));
        continue;
      }
      // This inner try keeps a bad row's error from reaching the outer catch; the loop goes on
      // with the next row.
      try {
        KnowledgeHint h = hint_from(row);
        kb::as_int(row[5]);     // priority and relevance only order the rows,
        kb::as_double(row[6]);  // but a row must still fit them
        hints.push_back(std::move(h));
      } catch (const kb::KbError&) {
        log::ignored("a hint that does not fit its columns is left out");
      }
    }
  } catch (const kb::KbError& e) {
    throw CommandError(e.what());
  }
  return hints;
}

std::string session_hint_search_text(const std::optional<std::string>& project_name) {
  std::vector<std::string> terms;
  if (project_name) {
    terms.push_back(*project_name);
    // The checks are independent substring tests on the lowercased name, so several can add terms.
    // "Kundenbericht" gives "Kundenbericht bericht modul lunsopter schaltplan fehler workaround
    // aktiv".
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
    // The leading line break plus the one from the join makes the empty line before each hint.
    lines.push_back(fmt::format("\n**#{}** [{}] {}", h.id, h.category, h.title));
    lines.push_back(h.content_preview);
    if (h.tags && !h.tags->empty()) lines.push_back(fmt::format("Tags: {}", *h.tags));
  }
  lines.emplace_back("</knowledge-hints>");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string build_session_hints(Shared<KnowledgeBase>& kb, const std::optional<std::string>& project_name) {
  const std::string search = session_hint_search_text(project_name);
  log::out(fmt::format("📋 Proaktive KB-Abfrage: '{}'", text::cut_utf8(search, 60)));
  // Uses the whole search text, not the shortened one for the log; without a project the key is
  // "fehler workaround aktiv:5".
  const std::string key = fmt::format("{}:{}", search, kHintLimit);
  const auto short_search = text::cut_utf8(search, 40);

  if (auto cached = kb_hint_cache().lookup(key)) {
    log::out(fmt::format("⚡ KB-Cache HIT für '{}'", short_search));
    return *cached;
  }

  // No project is passed, so the plain order applies; the project's name counts only through the
  // search text.
  auto found = lookup_knowledge_hints(kb, {search, std::nullopt, kHintLimit}, UnreadableHint::Fail);
  if (!found) return {};
  std::vector<KnowledgeHint> hints = std::move(*found);

  if (hints.empty()) {
    log::out(fmt::format("🔍 KB-Hints für '{}': keine Treffer", short_search));
    hint_cache_insert(key, {});
    return {};
  }
  std::string block = format_hint_block(hints);
  log::out(fmt::format("🔍 KB-Hints für '{}': {} Treffer, {} Bytes (cached)", short_search, hints.size(),
                       block.size()));
  hint_cache_insert(key, block);
  return block;
}

}  // namespace tandrel
