#include "memory/context_store.h"

#include <sqlite3.h>

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command/args.h"
#include "memory/memory_records.h"
#include "store/context_schema.h"
#include "store/database.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

template <class T, class ReadFn>
std::vector<T> list_or_empty(const std::optional<std::string>& text, ReadFn read) {
  if (!text) return {};
  try {
    return read(*text);
  } catch (const RecordError&) {
    log::ignored("an unreadable list column of an archive counts as empty");
    return {};
  }
}

std::string text_column(const Statement& st, int col) {
  std::string s = st.text(col);
  if (!text::is_valid_utf8(s)) throw DbError(fmt::format("Invalid UTF-8 text at index: {}", col));
  return s;
}

}  // namespace

StickyKind sticky_kind(std::string_view key) {
  if (key == "user_info") return StickyKind::UserInfo;
  if (key.starts_with("cred:")) return StickyKind::Credential;
  if (key.starts_with("project:")) return StickyKind::Project;
  if (key.starts_with("rule:")) return StickyKind::Rule;
  return StickyKind::Other;
}

void ensure_context_tables(Database& db) {
  try {
    db.exec(kContextSchema);
  } catch (const std::exception&) {
    log::ignored("the next statement of the caller reports what is wrong");
  }
}

std::vector<StickyEntry> load_sticky_entries(Database& db) {
  auto st = db.prepare("SELECT key, value, priority FROM sticky_context ORDER BY priority ASC");
  std::vector<StickyEntry> out;
  while (st.step()) {
    StickyEntry e;
    e.key = text_column(st, 0);
    e.value = text_column(st, 1);
    e.priority = st.integer(2);
    if (e.priority < std::numeric_limits<std::int32_t>::min() || e.priority > std::numeric_limits<std::int32_t>::max())
      throw DbError(fmt::format("Integer {} out of range at index: 2, name: priority", e.priority));
    out.push_back(std::move(e));
  }
  return out;
}

StickyContext build_sticky_context(const std::vector<StickyEntry>& entries) {
  StickyContext ctx;
  for (const auto& e : entries) {
    switch (sticky_kind(e.key)) {
      case StickyKind::UserInfo: ctx.user_info = e.value; break;
      case StickyKind::Credential:
        if (auto c = try_read_credential_hint(e.value)) ctx.active_credentials.push_back(std::move(*c));
        break;
      case StickyKind::Project:
        // The last project that reads wins: the one with the highest priority number.
        if (auto p = try_read_project_info(e.value)) ctx.current_project = std::move(*p);
        break;
      case StickyKind::Rule: ctx.critical_rules.push_back(e.value); break;
      case StickyKind::Other: break;
    }
  }
  return ctx;
}

std::string format_sticky_context(const StickyContext& ctx) {
  std::vector<std::string> lines;
  if (ctx.user_info) lines.push_back("**User:** " + *ctx.user_info);
  if (const auto& p = ctx.current_project) {
    lines.push_back("**Projekt:** " + p->name + " (Phase: " + p->current_phase.value_or("unbekannt") + ")");
    if (p->working_dir) lines.push_back("**Arbeitsverzeichnis:** " + *p->working_dir);
  }
  if (!ctx.active_credentials.empty()) {
    lines.push_back("**Verfügbare Zugänge (NICHT nachfragen!):**");
    for (const auto& c : ctx.active_credentials)
      lines.push_back("- " + c.name + ": " + c.host + (c.db_or_path ? " / " + *c.db_or_path : std::string()));
  }
  if (!ctx.critical_rules.empty()) {
    lines.push_back("**Kritische Regeln:**");
    for (const auto& r : ctx.critical_rules) lines.push_back("- " + r);
  }
  if (lines.empty()) return {};
  return "<critical-context>\n" + fmt::format("{}", fmt::join(lines, "\n")) + "\n</critical-context>";
}

std::optional<CompactingArchive> load_latest_archive(Database& db, std::string_view session_id) {
  auto st = db.prepare(
      "SELECT session_id, extracted_at, decisions, open_questions, key_insights, mentioned_files, mentioned_tools "
      "FROM compacting_archive WHERE session_id = ?1 ORDER BY extracted_at DESC LIMIT 1");
  st.bind(1, session_id);
  if (!st.step()) return std::nullopt;
  CompactingArchive a;
  a.session_id = text_column(st, 0);
  a.extracted_at = text_column(st, 1);
  // A column of another storage class reads like one that does not parse: an empty list.
  auto column = [&](int col) -> std::optional<std::string> {
    if (st.column_type(col) != SQLITE_TEXT) return std::nullopt;
    return st.text(col);
  };
  a.decisions = list_or_empty<Decision>(column(2), read_decisions);
  a.open_questions = list_or_empty<std::string>(column(3), read_string_list);
  a.key_insights = list_or_empty<std::string>(column(4), read_string_list);
  a.mentioned_files = list_or_empty<std::string>(column(5), read_string_list);
  a.mentioned_tools = list_or_empty<std::string>(column(6), read_string_list);
  return a;
}

std::string format_archive_context(const CompactingArchive& a) {
  std::vector<std::string> lines;
  if (!a.decisions.empty()) {
    lines.push_back("**Getroffene Entscheidungen:**");
    for (const auto& d : a.decisions)
      lines.push_back("- " + d.topic + ": " + d.decision + (d.reason ? " (" + *d.reason + ")" : std::string()));
  }
  if (!a.open_questions.empty()) {
    lines.push_back("**Offene TODOs:**");
    for (const auto& q : a.open_questions) lines.push_back("- [ ] " + q);
  }
  if (!a.key_insights.empty()) {
    lines.push_back("**Wichtige Erkenntnisse:**");
    for (const auto& i : a.key_insights) lines.push_back("- " + i);
  }
  if (lines.empty()) return {};
  return "<project-context>\n" + fmt::format("{}", fmt::join(lines, "\n\n")) + "\n</project-context>";
}

std::optional<std::string> build_sticky_context_text(Shared<Database>* store) {
  if (!store) return std::nullopt;
  try {
    auto db = store->lock();
    ensure_context_tables(*db);
    std::vector<StickyEntry> entries;
    try {
      entries = load_sticky_entries(*db);
    } catch (const std::exception&) {
      log::ignored("unreadable sticky entries leave the message without context");
      return std::nullopt;
    }
    // Without sticky rows the message goes without context, auto-load entries or not.
    if (entries.empty()) return std::nullopt;
    StickyContext ctx = build_sticky_context(entries);

    std::vector<MemoryEntry> memory;
    try {
      memory = load_memory_entries(*db);
    } catch (const std::exception&) {
      log::ignored("unreadable memory entries leave their block out");
      memory.clear();
    }
    std::string block;
    std::size_t kept = 0;
    for (const auto& m : memory) {
      if (!m.auto_load) continue;
      if (kept == 0) block = "\n\n## Persistentes Gedächtnis\n";
      block += fmt::format("- **{}** ({}): {}\n", m.key, category_name(m.category), m.value.text);
      ++kept;
    }
    if (kept > 0) log::out(fmt::format("🧠 {} Auto-Load Memory-Einträge in Context injiziert", kept));

    std::string out = format_sticky_context(ctx) + block;
    if (text::trim_unicode(out).empty()) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    log::ignored("a context store that cannot be read leaves the message without context");
    return std::nullopt;
  }
}

}  // namespace tandrel
