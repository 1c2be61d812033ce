#include "memory/knowledge_base.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <limits>

#include "command/args.h"
#include "memory/kb_settings.h"
#include "store/limits.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

// The entry's columns by position, from its description.
const std::vector<const char*>& entry_columns() {
  static const std::vector<const char*> names = column_names<KnowledgeEntry>();
  return names;
}

[[noreturn]] void bad_cell(std::size_t column, const std::string& why) {
  throw kb::KbError(fmt::format("Wissenseintrag nicht lesbar (Spalte {}): {}", entry_columns().at(column), why));
}

std::string text_cell(const kb::Row& row, std::size_t c) {
  try {
    std::string s = kb::as_text(row.at(c));
    if (!text::is_valid_utf8(s)) bad_cell(c, "kein gültiges UTF-8");
    return s;
  } catch (const kb::KbError& e) {
    if (std::string_view(e.what()).starts_with("Wissenseintrag")) throw;
    bad_cell(c, e.what());
  }
}

std::optional<std::string> opt_text_cell(const kb::Row& row, std::size_t c) {
  if (std::holds_alternative<std::nullptr_t>(row.at(c))) return std::nullopt;
  return text_cell(row, c);
}

bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A date-time "%Y-%m-%d %H:%M:%S" as the client layer writes it; the zero date is no date.
std::string datetime_cell(const kb::Row& row, std::size_t c) {
  std::string s = text_cell(row, c);
  int y, mo, d, h, mi, sec;
  bool ok = s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':' &&
            digits(s, 0, 4, y) && digits(s, 5, 2, mo) && digits(s, 8, 2, d) && digits(s, 11, 2, h) &&
            digits(s, 14, 2, mi) && digits(s, 17, 2, sec) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23 &&
            mi <= 59 && sec <= 59;
  if (!ok) bad_cell(c, fmt::format("ungültiges Datum \"{}\"", s));
  return s;
}

std::int64_t int_cell(const kb::Row& row, std::size_t c) {
  try {
    return kb::as_int(row.at(c));
  } catch (const kb::KbError& e) {
    bad_cell(c, e.what());
  }
}

}  // namespace

const std::string& knowledge_select() {
  static const std::string select = "SELECT " + column_list<KnowledgeEntry>();
  return select;
}

KnowledgeEntry knowledge_entry_from_row(const kb::Row& row) {
  if (row.size() < entry_columns().size())
    throw kb::KbError(fmt::format("Wissenseintrag nicht lesbar: {} statt {} Spalten", row.size(),
                                  entry_columns().size()));
  KnowledgeEntry e;
  e.id = int_cell(row, 0);
  e.category = text_cell(row, 1);
  e.title = text_cell(row, 2);
  e.content = text_cell(row, 3);
  e.tags = opt_text_cell(row, 4);
  std::int64_t priority = int_cell(row, 5);
  if (priority < std::numeric_limits<std::int32_t>::min() || priority > std::numeric_limits<std::int32_t>::max())
    bad_cell(5, fmt::format("{} liegt außerhalb von 32 Bit", priority));
  e.priority = static_cast<std::int32_t>(priority);
  e.status = text_cell(row, 6);
  e.related_ids = opt_text_cell(row, 7);
  e.source = opt_text_cell(row, 8);
  e.created_at = datetime_cell(row, 9);
  e.updated_at = datetime_cell(row, 10);
  return e;
}

MysqlPool create_mysql_pool(Shared<KnowledgeBase>& kb) {
  const kb::Waits waits = kb.lock()->waits;
  return MysqlPool(kb_settings_from_env(), waits);
}

std::optional<kb::Connection> connect_for_hints(Shared<KnowledgeBase>& kb) {
  try {
    return create_mysql_pool(kb).get_conn();
  } catch (const kb::KbTimeout&) {
    log::out("⚠️ KB-Hints: DB-Timeout (3s)");
  } catch (const kb::KbError& e) {
    log::out(fmt::format("⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: {}", e.what()));
  }
  return std::nullopt;
}

std::vector<KnowledgeSearchResult> search_knowledge(Shared<KnowledgeBase>& kb, const std::string& query,
                                                    const std::optional<std::string>& category,
                                                    std::optional<std::uint64_t> limit) {
  std::string sql = fmt::format(
      "{},\n"
      "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance\n"
      "FROM knowledge\n"
      "WHERE MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE)\n"
      "{}"
      "AND status = 'active'\n"
      "ORDER BY priority ASC, relevance DESC\n"
      "LIMIT ?",
      knowledge_select(), category ? "AND category = ?\n" : "");
  std::vector<kb::Value> params{query, query};
  if (category) params.emplace_back(*category);
  params.emplace_back(sql_limit(limit, 20));

  std::vector<KnowledgeSearchResult> hits;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    for (const auto& row : conn.query(sql, params)) {
      KnowledgeSearchResult r{knowledge_entry_from_row(row), 0};
      try {
        r.relevance = kb::as_double(row.at(11));
      } catch (const kb::KbError& e) {
        throw kb::KbError(fmt::format("Wissenseintrag nicht lesbar (Spalte relevance): {}", e.what()));
      }
      hits.push_back(std::move(r));
    }
  }
  log::out(fmt::format("🔍 Wissensbasis-Suche '{}': {} Treffer", query, hits.size()));
  return hits;
}

std::optional<KnowledgeEntry> get_knowledge(Shared<KnowledgeBase>& kb, std::int64_t id) {
  std::vector<kb::Row> rows;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    rows = conn.query(knowledge_select() + "\nFROM knowledge WHERE id = ?", {id});
  }
  if (rows.empty()) return std::nullopt;
  return knowledge_entry_from_row(rows.front());
}

std::int64_t save_knowledge(Shared<KnowledgeBase>& kb, const NewKnowledge& e) {
  std::int64_t id = 0;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    auto opt = [](const std::optional<std::string>& v) -> kb::Value {
      if (v) return *v;
      return nullptr;
    };
    conn.execute(
        "INSERT INTO knowledge (category, title, content, tags, priority, status, source, created_at, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, 'active', ?, NOW(), NOW())",
        {e.category, e.title, e.content, opt(e.tags), std::int64_t{e.priority.value_or(2)}, opt(e.source)});
    id = static_cast<std::int64_t>(conn.last_insert_id());
    if (id == 0) throw CommandError("Keine Insert-ID");
  }
  log::out(fmt::format("💾 Wissen gespeichert: {} (ID: {})", e.title, id));
  return id;
}

std::vector<KnowledgeCategoryCount> knowledge_categories(Shared<KnowledgeBase>& kb) {
  std::vector<kb::Row> rows;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    rows = conn.query(
        "SELECT category, COUNT(*) as count\n"
        "FROM knowledge\n"
        "WHERE status = 'active'\n"
        "GROUP BY category\n"
        "ORDER BY count DESC, category");
  }
  std::vector<KnowledgeCategoryCount> out;
  for (const auto& row : rows) {
    KnowledgeCategoryCount c;
    try {
      c.name = kb::as_text(row.at(0));
      c.count = kb::as_int(row.at(1));
    } catch (const kb::KbError& e) {
      throw kb::KbError(fmt::format("Kategorie nicht lesbar: {}", e.what()));
    }
    if (!text::is_valid_utf8(c.name)) throw kb::KbError("Kategorie nicht lesbar: kein gültiges UTF-8");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<KnowledgeEntry> recent_knowledge(Shared<KnowledgeBase>& kb, std::optional<std::uint64_t> limit,
                                             const std::optional<std::string>& category) {
  std::string sql = knowledge_select() + "\nFROM knowledge\n" +
                    (category ? "WHERE status = 'active' AND category = ?\n" : "WHERE status = 'active'\n") +
                    // Entries saved within one second: the later one first.
                    "ORDER BY priority ASC, updated_at DESC, id DESC\n"
                    "LIMIT ?";
  std::vector<kb::Value> params;
  if (category) params.emplace_back(*category);
  params.emplace_back(sql_limit(limit, 10));
  std::vector<kb::Row> rows;
  {
    auto conn = create_mysql_pool(kb).get_conn();
    rows = conn.query(sql, params);
  }
  std::vector<KnowledgeEntry> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(knowledge_entry_from_row(row));
  return out;
}

std::string test_knowledge_connection(Shared<KnowledgeBase>& kb) {
  std::int64_t count = 0;
  {
    std::optional<kb::Connection> conn;
    try {
      conn.emplace(create_mysql_pool(kb).get_conn());
    } catch (const kb::KbError& e) {
      throw CommandError(fmt::format("Verbindungsfehler: {}", e.what()));
    }
    auto rows = conn->query("SELECT COUNT(*) FROM knowledge");
    if (!rows.empty() && !rows.front().empty()) count = kb::as_int(rows.front().front());
  }
  log::out(fmt::format("✅ Wissensbasis verbunden: {} Einträge", count));
  return fmt::format("Verbunden! {} Einträge in der Wissensbasis", count);
}

}  // namespace tandrel
