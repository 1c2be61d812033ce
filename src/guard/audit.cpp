/*
 * Translates audit entries between enums, JSON and SQLite columns, and writes, lists and counts
 * the rows of audit_log. Two small tables hold the texts, and the conversion functions search them
 * in either direction. Arguments from outside are parsed strictly and give no value when unknown,
 * while stored text falls back to a default so that an old or foreign row can still be shown. The
 * JSON and column overloads plug these rules into the generic record functions, which the insert
 * and the listing use to handle a whole AuditEntry.
 */
#include "guard/audit.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include <sqlite3.h>

#include <fmt/format.h>

#include "store/record_rows.h"
#include "util/json_read.h"
#include "util/log.h"

namespace tandrel {
namespace {

struct CategoryText {
  AuditCategory category;
  const char* arg;
  const char* stored;
};

// Only the guard rail differs between its two texts. A new category needs a row here, or it would
// be written as "setting" by the fallbacks below.
constexpr std::array<CategoryText, 7> kCategories = {{
    {AuditCategory::GuardRail, "guard_rail", "guardrail"},
    {AuditCategory::Pattern, "pattern", "pattern"},
    {AuditCategory::Hook, "hook", "hook"},
    {AuditCategory::Skill, "skill", "skill"},
    {AuditCategory::Setting, "setting", "setting"},
    {AuditCategory::MCP, "mcp", "mcp"},
    {AuditCategory::Memory, "memory", "memory"},
}};

struct ActionText {
  AuditAction action;
  const char* text;
};

constexpr std::array<ActionText, 5> kActions = {{
    {AuditAction::Create, "create"},
    {AuditAction::Update, "update"},
    {AuditAction::Delete, "delete"},
    {AuditAction::Enable, "enable"},
    {AuditAction::Disable, "disable"},
}};

// For queries that answer one row with the number in its first column, as COUNT(*) does even on an
// empty table; no row at all is therefore an error.
std::int64_t count(Database& db, std::string_view sql, std::optional<std::string_view> arg = std::nullopt) {
  auto st = db.prepare(sql);
  if (arg) st.bind(1, *arg);
  if (!st.step()) throw DbError("Query returned no rows");
  return st.integer(0);
}

}  // namespace

std::optional<AuditCategory> audit_category_from_arg(std::string_view s) {
  for (const auto& c : kCategories)
    if (s == c.arg) return c.category;
  return std::nullopt;
}

const char* audit_category_arg_text(AuditCategory c) {
  for (const auto& t : kCategories)
    if (t.category == c) return t.arg;
  return "setting";
}

const char* audit_category_stored(AuditCategory c) {
  for (const auto& t : kCategories)
    if (t.category == c) return t.stored;
  return "setting";
}

AuditCategory audit_category_from_stored(std::string_view s) {
  // The argument spelling is taken as well; without this line such a row would fall through to
  // Setting.
  if (s == "guard_rail") return AuditCategory::GuardRail;
  for (const auto& c : kCategories)
    if (s == c.stored) return c.category;
  return AuditCategory::Setting;
}

std::optional<AuditAction> audit_action_from_text(std::string_view s) {
  for (const auto& a : kActions)
    if (s == a.text) return a.action;
  return std::nullopt;
}

const char* audit_action_text(AuditAction a) {
  for (const auto& t : kActions)
    if (t.action == a) return t.text;
  return "update";
}

AuditAction audit_action_from_stored(std::string_view s) {
  return audit_action_from_text(s).value_or(AuditAction::Update);
}

// A row another writer stored may nest deeper than the answer can be written: that is no JSON
// to take either.
void to_json(Json& j, const JsonText& v) {
  try {
    // A repeated key keeps its last value at every depth: {"a":1,"a":2} is answered as {"a":2}.
    j = json_read::read(v.text, {.top_level = json_read::DuplicateKeys::LastWins,
                                 .nested = json_read::DuplicateKeys::LastWins});
  } catch (const json_read::Error&) {
    log::ignored("a stored detail nested deeper than an answer can hold is given as null");
    j = nullptr;
  }
}

void read_column(const Statement& st, int col, std::optional<JsonText>& out) {
  auto text = st.opt_text(col);
  // Checked here so that a damaged value costs only this field and the rest of the entry stays
  // readable. SQL NULL ends up absent in the same way.
  if (text && nlohmann::json::accept(*text))
    out = JsonText{std::move(*text)};
  else
    out.reset();
}

void bind_column(Statement& st, int idx, const std::optional<JsonText>& v) {
  if (v)
    st.bind(idx, v->text);
  else
    st.bind(idx, nullptr);
}

// JSON gets the argument text and the column the stored one, so a guard rail is answered as
// "guard_rail" but written as "guardrail". Actions have one text for both.
void to_json(Json& j, AuditCategory c) { j = audit_category_arg_text(c); }
void to_json(Json& j, AuditAction a) { j = audit_action_text(a); }
void read_column(const Statement& st, int col, AuditCategory& out) { out = audit_category_from_stored(st.text(col)); }
void bind_column(Statement& st, int idx, AuditCategory c) { st.bind(idx, audit_category_stored(c)); }
void read_column(const Statement& st, int col, AuditAction& out) { out = audit_action_from_stored(st.text(col)); }
void bind_column(Statement& st, int idx, AuditAction a) { st.bind(idx, audit_action_text(a)); }

void insert_audit_entry(Database& db, const AuditEntry& e) {
  // Both lists come from AuditEntry's record description, so columns, placeholders and bound
  // values keep the same order. Built once, on the first call.
  static const std::string sql =
      "INSERT INTO audit_log (" + column_list<AuditEntry>() + ")\nVALUES (" + placeholders<AuditEntry>() + ")";
  auto st = db.prepare(sql);
  bind_record(st, e).run();
}

std::vector<AuditEntry> read_audit_log(Database& db, std::int64_t limit) {
  // The limit counts the rows shown: an unreadable one costs only itself, not a place in the list.
  static const std::string sql = "SELECT " + column_list<AuditEntry>() + "\nFROM audit_log ORDER BY timestamp DESC";
  auto st = db.prepare(sql);
  std::vector<AuditEntry> out;
  // The size is tested before the step, so a limit of 0 reads no row. With a limit of 2 and the
  // rows A, unreadable, C, the answer is A and C.
  while (static_cast<std::int64_t>(out.size()) < limit && st.step()) {
    try {
      // Only the conversion of a row is forgiven; a DbError from step() is outside this try and
      // ends the whole read.
      out.push_back(from_row<AuditEntry>(st));
    } catch (const DbError& e) {
      // Column 0 is the id, the first field of the record. Its type is tested first because the id
      // itself may be what could not be read.
      if (st.column_type(0) == SQLITE_TEXT)
        log::out(fmt::format("⚠️ Audit-Eintrag {} übersprungen (nicht lesbar): {}", st.text(0), e.what()));
      else
        log::out(fmt::format("⚠️ Audit-Eintrag ohne lesbare ID übersprungen: {}", e.what()));
    }
  }
  return out;
}

AuditStats read_audit_stats(Database& db, std::string_view today) {
  AuditStats s;
  s.total = count(db, "SELECT COUNT(*) FROM audit_log");
  s.auto_corrected = count(db, "SELECT COUNT(*) FROM audit_log WHERE auto_corrected = 1");
  // A prefix match: `today` has to be the leading part of the stored timestamp, which is why both
  // must use the same date form.
  s.today = count(db, "SELECT COUNT(*) FROM audit_log WHERE timestamp LIKE ?1 || '%'", today);
  return s;
}

}  // namespace tandrel
