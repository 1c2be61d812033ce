#pragma once
// The audit log: a history of configuration changes in the `audit_log` table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class Database;
class Statement;

enum class AuditCategory { GuardRail, Pattern, Hook, Skill, Setting, MCP, Memory };
enum class AuditAction { Create, Update, Delete, Enable, Disable };

// Category texts: taken and answered as "guard_rail", "pattern", ...; stored as "guardrail", ...
std::optional<AuditCategory> audit_category_from_arg(std::string_view s);
const char* audit_category_arg_text(AuditCategory c);
const char* audit_category_stored(AuditCategory c);
// Stored text back: "guardrail" or "guard_rail" give GuardRail; anything unknown gives Setting.
AuditCategory audit_category_from_stored(std::string_view s);

// Action texts: "create", "update", "delete", "enable", "disable" everywhere.
std::optional<AuditAction> audit_action_from_text(std::string_view s);
const char* audit_action_text(AuditAction a);
// Stored text back: anything unknown gives Update.
AuditAction audit_action_from_stored(std::string_view s);

struct AuditEntry {
  std::string id;
  std::string timestamp;
  AuditCategory category = AuditCategory::Setting;
  AuditAction action = AuditAction::Update;
  std::string item_id;
  std::string item_name;
  std::optional<std::string> old_value;  // compact JSON text of the value
  std::optional<std::string> new_value;  // compact JSON text of the value
  std::optional<std::string> reason;
  bool auto_corrected = false;
  std::optional<std::string> session_id;
};

struct AuditStats {
  std::int64_t total = 0;
  std::int64_t auto_corrected = 0;
  std::int64_t today = 0;
};

// One row of the log's SELECT; throws DbError on NULL/ill-typed columns. A value column whose
// text is not JSON reads as absent.
AuditEntry audit_entry_from_row(const Statement& row);

// Throw DbError with SQLite's text on failure.
void insert_audit_entry(Database& db, const AuditEntry& e);
std::vector<AuditEntry> read_audit_log(Database& db, std::uint64_t limit);
// `today` is the local date as "YYYY-MM-DD".
AuditStats read_audit_stats(Database& db, std::string_view today);

}  // namespace tandrel
