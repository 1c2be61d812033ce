#include "guard/audit.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "store/database.h"

namespace tandrel {
namespace {

struct CategoryText {
  AuditCategory category;
  const char* arg;
  const char* stored;
};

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

std::optional<std::string> json_text_or_absent(std::optional<std::string> text) {
  if (!text || !nlohmann::json::accept(*text)) return std::nullopt;
  return text;
}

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

AuditAction audit_action_from_stored(std::string_view s) { return audit_action_from_text(s).value_or(AuditAction::Update); }

AuditEntry audit_entry_from_row(const Statement& row) {
  AuditEntry e;
  e.id = row.text(0);
  e.timestamp = row.text(1);
  e.category = audit_category_from_stored(row.text(2));
  e.action = audit_action_from_stored(row.text(3));
  e.item_id = row.text(4);
  e.item_name = row.text(5);
  e.old_value = json_text_or_absent(row.opt_text(6));
  e.new_value = json_text_or_absent(row.opt_text(7));
  e.reason = row.opt_text(8);
  std::int64_t flag = row.integer(9);
  if (flag < std::numeric_limits<std::int32_t>::min() || flag > std::numeric_limits<std::int32_t>::max())
    throw DbError("Integral value out of range at index 9: " + std::to_string(flag));
  e.auto_corrected = flag != 0;
  e.session_id = row.opt_text(10);
  return e;
}

void insert_audit_entry(Database& db, const AuditEntry& e) {
  auto st = db.prepare(
      "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name, old_value, new_value, reason, "
      "auto_corrected, session_id)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  st.bind(1, e.id)
      .bind(2, e.timestamp)
      .bind(3, audit_category_stored(e.category))
      .bind(4, audit_action_text(e.action))
      .bind(5, e.item_id)
      .bind(6, e.item_name)
      .bind(7, e.old_value)
      .bind(8, e.new_value)
      .bind(9, e.reason)
      .bind(10, e.auto_corrected ? 1 : 0)
      .bind(11, e.session_id);
  st.run();
}

std::vector<AuditEntry> read_audit_log(Database& db, std::uint64_t limit) {
  auto st = db.prepare(
      "SELECT id, timestamp, category, action, item_id, item_name, old_value, new_value, reason, auto_corrected, "
      "session_id\n"
      "FROM audit_log ORDER BY timestamp DESC LIMIT ?1");
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  st.bind(1, static_cast<std::int64_t>(std::min(limit, max)));
  std::vector<AuditEntry> out;
  while (st.step()) out.push_back(audit_entry_from_row(st));
  return out;
}

AuditStats read_audit_stats(Database& db, std::string_view today) {
  AuditStats s;
  s.total = count(db, "SELECT COUNT(*) FROM audit_log");
  s.auto_corrected = count(db, "SELECT COUNT(*) FROM audit_log WHERE auto_corrected = 1");
  s.today = count(db, "SELECT COUNT(*) FROM audit_log WHERE timestamp LIKE ?1 || '%'", today);
  return s;
}

}  // namespace tandrel
