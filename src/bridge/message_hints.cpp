#include "bridge/message_hints.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "command/command.h"
#include "memory/kb_client.h"
#include "memory/kb_session.h"
#include "memory/knowledge_base.h"
#include "memory/keywords.h"
#include "memory/session_hints.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

constexpr const char* kSelect =
    "SELECT id, category, title,\n"
    "SUBSTRING(content, 1, 300) as content_preview,\n"
    "tags, priority,\n"
    "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance\n"
    "FROM knowledge\n"
    "WHERE status = 'active'\n"
    "AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE)\n";
constexpr const char* kOrderPlain = "ORDER BY priority DESC, relevance DESC\n";
constexpr const char* kOrderProject =
    "ORDER BY\n"
    "CASE WHEN tags LIKE ? THEN 1 ELSE 0 END DESC,\n"
    "priority DESC,\n"
    "relevance DESC\n";
constexpr const char* kLimit = "LIMIT ?";

std::string join(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::optional<KnowledgeHint> hint_from(const kb::Row& row) {
  try {
    if (row.size() < 7) return std::nullopt;
    KnowledgeHint h;
    h.id = kb::as_int(row[0]);
    h.category = kb::as_text(row[1]);
    h.title = kb::as_text(row[2]);
    h.content_preview = kb::as_text(row[3]);
    h.tags = kb::as_opt_text(row[4]);
    kb::as_int(row[5]);     // priority and relevance only order the rows,
    kb::as_double(row[6]);  // but a row must still fit them
    return h;
  } catch (const kb::KbError&) {
    return std::nullopt;  // a row that does not fit is left out
  }
}

}  // namespace

std::string build_message_hints(std::string_view message, std::size_t max_hints) {
  const std::size_t max = std::min<std::size_t>(max_hints, 3);
  std::vector<std::string> keywords = extract_keywords(message);
  std::optional<std::string> project = detect_project(message);

  KbTopicStep step;
  {
    auto s = kb_session().lock();
    step = note_message(*s, project, keywords);
  }
  if (step.project_changed)
    log::out(fmt::format("🔀 Projekt-Wechsel erkannt: {} → {} — Reset Hints", text::debug_optional(step.previous_project),
                         *project));
  const std::uint32_t count = step.message_count;
  std::string query;
  if (step.topic_keywords.size() > 3) {
    std::size_t n = step.topic_keywords.size();
    query = join(step.topic_keywords, n > 6 ? n - 6 : 0);
  } else if (!keywords.empty()) {
    query = join(keywords, 0);
  } else {
    query = std::string(text::cut_utf8(message, 100));
  }

  if (count % 3 != 1) return {};
  std::string search = project ? query + " " + *project : query;

  std::optional<kb::Connection> conn = connect_for_hints();
  if (!conn) return {};

  std::string sql = std::string(kSelect) + (project ? kOrderProject : kOrderPlain) + kLimit;
  std::vector<kb::Value> params{search, search};
  if (project) params.emplace_back(fmt::format("%{}%", *project));
  params.emplace_back(static_cast<std::int64_t>(max + 10));
  std::vector<kb::Row> rows;
  try {
    rows = conn->query(sql, params);
  } catch (const kb::KbError& e) {
    throw CommandError(e.what());
  }
  conn.reset();
  if (rows.empty()) return {};

  std::vector<KnowledgeHint> hints;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows)
    if (auto h = hint_from(row)) {
      ids.push_back(h->id);
      hints.push_back(std::move(*h));
    }
  std::vector<std::int64_t> kept_ids = kb_session_take_unshown(ids, max);
  if (kept_ids.empty()) return {};
  std::vector<KnowledgeHint> kept;
  for (auto id : kept_ids)
    for (auto& h : hints)
      if (h.id == id) {
        kept.push_back(std::move(h));
        break;
      }

  std::string block = format_hint_block(kept);
  log::out(fmt::format("🔍 Smart Hints v2 für '{}': {} Treffer, {} Bytes", text::cut_utf8(search, 40), kept.size(),
                       block.size()));
  return block;
}

}  // namespace tandrel
