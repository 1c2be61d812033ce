#include "bridge/message_hints.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/command.h"
#include "memory/kb_client.h"
#include "memory/kb_session.h"
#include "memory/kb_settings.h"
#include "memory/keywords.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

struct KnowledgeHint {
  std::int64_t id = 0;
  std::string category;
  std::string title;
  std::string content_preview;
  std::optional<std::string> tags;
  std::int32_t priority = 0;
  double relevance = 0;
};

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
    h.priority = static_cast<std::int32_t>(kb::as_int(row[5]));
    h.relevance = kb::as_double(row[6]);
    return h;
  } catch (const kb::KbError&) {
    return std::nullopt;  // a row that does not fit is left out
  }
}

std::string render(const std::vector<KnowledgeHint>& hints) {
  std::vector<std::string> lines;
  lines.push_back("<knowledge-hints>");
  lines.push_back(fmt::format("Relevante KB-Einträge ({} Treffer):", hints.size()));
  for (const auto& h : hints) {
    lines.push_back(fmt::format("\n**#{}** [{}] {}", h.id, h.category, h.title));
    lines.push_back(h.content_preview);
    if (h.tags && !h.tags->empty()) lines.push_back(fmt::format("Tags: {}", *h.tags));
  }
  lines.push_back("</knowledge-hints>");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string build_message_hints(std::string_view message, std::size_t max_hints) {
  const std::size_t max = std::min<std::size_t>(max_hints, 3);
  std::vector<std::string> keywords = extract_keywords(message);
  std::optional<std::string> project = detect_project(message);

  std::string query;
  std::uint32_t count = 0;
  {
    auto s = kb_session().lock();
    if (project && s->last_project != project) {
      log::out(fmt::format("🔀 Projekt-Wechsel erkannt: {} → {} — Reset Hints", text::debug_optional(s->last_project),
                           *project));
      s->shown_kb_ids.clear();
      s->message_count = 0;
      s->last_project = project;
    }
    for (const auto& k : keywords)
      if (std::find(s->topic_keywords.begin(), s->topic_keywords.end(), k) == s->topic_keywords.end())
        s->topic_keywords.push_back(k);
    if (s->topic_keywords.size() > 20)
      s->topic_keywords.erase(s->topic_keywords.begin(), s->topic_keywords.end() - 20);
    count = ++s->message_count;
    if (s->topic_keywords.size() > 3) {
      std::size_t n = s->topic_keywords.size();
      query = join(s->topic_keywords, n > 6 ? n - 6 : 0);
    } else if (!keywords.empty()) {
      query = join(keywords, 0);
    } else {
      query = std::string(text::cut_utf8(message, 100));
    }
  }

  if (count % 3 != 1) return {};
  std::string search = project ? query + " " + *project : query;

  std::optional<kb::Connection> conn;
  try {
    conn.emplace(kb::Connection::open(kb_settings_from_env(), std::chrono::seconds(3)));
  } catch (const kb::KbTimeout&) {
    log::out("⚠️ KB-Hints: DB-Timeout (3s)");
    return {};
  } catch (const kb::KbError& e) {
    log::out(fmt::format("⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: {}", e.what()));
    return {};
  }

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

  std::vector<KnowledgeHint> kept;
  {
    auto s = kb_session().lock();
    for (const auto& row : rows) {
      if (kept.size() >= max) break;
      auto h = hint_from(row);
      if (!h) continue;
      if (std::find(s->shown_kb_ids.begin(), s->shown_kb_ids.end(), h->id) != s->shown_kb_ids.end()) continue;
      kept.push_back(std::move(*h));
    }
    if (kept.empty()) return {};
    for (const auto& h : kept) s->shown_kb_ids.push_back(h.id);
    if (s->shown_kb_ids.size() > 30)
      s->shown_kb_ids.erase(s->shown_kb_ids.begin(), s->shown_kb_ids.end() - 30);
  }

  std::string block = render(kept);
  log::out(fmt::format("🔍 Smart Hints v2 für '{}': {} Treffer, {} Bytes", text::cut_utf8(search, 40), kept.size(),
                       block.size()));
  return block;
}

}  // namespace tandrel
