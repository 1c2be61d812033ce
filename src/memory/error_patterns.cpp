#include "memory/error_patterns.h"

#include <fmt/format.h>

#include "command/command.h"
#include "memory/knowledge_base.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

ErrorPatternTexts error_pattern_texts(const std::string& error_hash, const std::string& error_message,
                                      const std::string& tool, std::int32_t occurrence_count) {
  ErrorPatternTexts t;
  t.title = fmt::format("Auto-Pattern: {} Fehler in {}", text::cut_utf8(error_message, 60), tool);
  t.content = fmt::format(
      "## Automatisch erkanntes Fehler-Pattern\n"
      "\n"
      "**Tool:** {}\n"
      "**Häufigkeit:** {}x aufgetreten\n"
      "**Fehlermeldung:**\n"
      "```\n"
      "{}\n"
      "```\n"
      "\n"
      "**Hash:** `{}`\n"
      "\n"
      "> Dieses Pattern wurde automatisch erstellt nachdem der Fehler {}x aufgetreten ist.\n"
      "> Bitte Lösung/Workaround ergänzen.",
      tool, occurrence_count, text::cut_utf8(error_message, 500), error_hash, occurrence_count);
  t.tags = fmt::format("auto-pattern,fehler,{},{}", text::to_lower_unicode(tool), error_hash);
  return t;
}

std::string escape_like(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '!' || c == '%' || c == '_') out.push_back('!');
    out.push_back(c);
  }
  return out;
}

std::int64_t auto_save_error_pattern(Shared<KnowledgeBase>& kb, const std::string& error_hash,
                                     const std::string& error_message, const std::string& tool,
                                     std::int32_t occurrence_count) {
  auto conn = create_mysql_pool(kb).get_conn();

  // The hash must be one whole element of the comma-separated tags: matched with its wildcards
  // escaped, so "err_abc" never finds the pattern of "err_abcd" (or of "errXabc").
  auto found = conn.query(
      "SELECT id FROM knowledge\n"
      "WHERE category = 'fehler'\n"
      "AND CONCAT(',', tags, ',') LIKE CONCAT('%,', ?, ',%') ESCAPE '!'\n"
      "AND status = 'active'\n"
      "LIMIT 1",
      {escape_like(error_hash)});

  if (!found.empty()) {
    const std::int64_t id = kb::as_int(found.front().at(0));
    // The note's line breaks travel as a bound value, whatever the server's SQL mode.
    conn.execute(
        "UPDATE knowledge SET\n"
        "content = CONCAT(content, ?, NOW(), ' (', ?, 'x gesamt)'),\n"
        "updated_at = NOW()\n"
        "WHERE id = ?",
        {std::string("\n\n---\nWeiteres Auftreten: "), std::int64_t{occurrence_count}, id});
    {
      auto closing = std::move(conn);
    }
    log::out(fmt::format("📝 Fehler-Pattern #{} aktualisiert ({}x)", id, occurrence_count));
    return id;
  }

  const auto texts = error_pattern_texts(error_hash, error_message, tool, occurrence_count);
  conn.execute(
      "INSERT INTO knowledge (category, title, content, tags, priority, status, source, created_at, updated_at)\n"
      "VALUES ('fehler', ?, ?, ?, 2, 'active', 'auto-pattern', NOW(), NOW())",
      {texts.title, texts.content, texts.tags});
  const auto id = static_cast<std::int64_t>(conn.last_insert_id());
  if (id == 0) throw CommandError("Keine Insert-ID");
  {
    auto closing = std::move(conn);
  }
  log::out(fmt::format("🆕 Neues Fehler-Pattern in KB gespeichert: #{} ({}x {})", id, occurrence_count, tool));
  return id;
}

}  // namespace tandrel
