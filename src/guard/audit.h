#pragma once
// The audit log: a history of configuration changes in the `audit_log` table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/record.h"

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

// A JSON value kept as its compact text (as the log stores it); written out as the value itself.
struct JsonText {
  std::string text;
};
void to_json(Json& j, const JsonText& v);  // a text that is not JSON writes null
// Columns: the text, read as absent when it is not JSON.
void read_column(const Statement& st, int col, std::optional<JsonText>& out);
void bind_column(Statement& st, int idx, const std::optional<JsonText>& v);

// JSON: the argument texts. Columns: the stored texts.
void to_json(Json& j, AuditCategory c);
void to_json(Json& j, AuditAction a);
void read_column(const Statement& st, int col, AuditCategory& out);
void bind_column(Statement& st, int idx, AuditCategory c);
void read_column(const Statement& st, int col, AuditAction& out);
void bind_column(Statement& st, int idx, AuditAction a);

struct AuditEntry {
  std::string id;
  std::string timestamp;
  AuditCategory category = AuditCategory::Setting;
  AuditAction action = AuditAction::Update;
  std::string item_id;
  std::string item_name;
  std::optional<JsonText> old_value;
  std::optional<JsonText> new_value;
  std::optional<std::string> reason;
  bool auto_corrected = false;
  std::optional<std::string> session_id;
};

constexpr auto describe(std::type_identity<AuditEntry>) {
  return record<AuditEntry>("AuditEntry", field("id", &AuditEntry::id), field("timestamp", &AuditEntry::timestamp),
                            field("category", &AuditEntry::category), field("action", &AuditEntry::action),
                            field("item_id", &AuditEntry::item_id), field("item_name", &AuditEntry::item_name),
                            field("old_value", &AuditEntry::old_value), field("new_value", &AuditEntry::new_value),
                            field("reason", &AuditEntry::reason), field("auto_corrected", &AuditEntry::auto_corrected),
                            field("session_id", &AuditEntry::session_id));
}

struct AuditStats {
  std::int64_t total = 0;
  std::int64_t auto_corrected = 0;
  std::int64_t today = 0;
};

constexpr auto describe(std::type_identity<AuditStats>) {
  return record<AuditStats>("AuditStats", field("total", &AuditStats::total),
                            field("auto_corrected", &AuditStats::auto_corrected), field("today", &AuditStats::today));
}

// Throw DbError with SQLite's text on failure. `limit` is the most rows answered (not
// negative). A stored value whose text is not JSON reads as absent; a row that cannot be read
// is passed over with a log line.
void insert_audit_entry(Database& db, const AuditEntry& e);
std::vector<AuditEntry> read_audit_log(Database& db, std::int64_t limit);
// `today` is the local date as "YYYY-MM-DD".
AuditStats read_audit_stats(Database& db, std::string_view today);

}  // namespace tandrel
