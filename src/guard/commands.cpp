// The guard-rail commands (risk check, permissions, blocked patterns) and the audit-log commands.
#include <fmt/format.h>

#include <algorithm>

#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "guard/audit.h"
#include "guard/guard_rails.h"
#include "store/database.h"
#include "store/limits.h"
#include "store/record_rows.h"
#include "util/json_dump.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {

// These specialisations give the TypeScript text for a type. The unions are written by hand, so a
// new enum value has to be added here too.
template <>
struct TsName<PermissionType> {
  static std::string get(TsTypes&) { return R"("Session" | "Permanent")"; }
};
template <>
struct TsName<PermissionAction> {
  static std::string get(TsTypes&) { return R"("Allow" | "Deny")"; }
};
template <>
struct TsName<AuditCategory> {
  static std::string get(TsTypes&) {
    // These are the texts to_json writes, hence "guard_rail" and not the stored "guardrail".
    return R"("guard_rail" | "pattern" | "hook" | "skill" | "setting" | "mcp" | "memory")";
  }
};
template <>
struct TsName<AuditAction> {
  static std::string get(TsTypes&) { return R"("create" | "update" | "delete" | "enable" | "disable")"; }
};
template <>
struct TsName<JsonText> {
  // The value is written out as whatever JSON it holds, so no narrower type would be true.
  static std::string get(TsTypes&) { return "unknown"; }
};

namespace {

// --- guard rails ---

GuardCheckAnswer check_action(Shared<GuardRails>& shared, EventSink& events, std::string tool, std::string command,
                              std::optional<std::string> path) {
  GuardCheckAnswer answer;
  // Held until the return: the block test, the permission lookup and the event all see one state,
  // and the pointer from find_permission stays usable.
  auto guard = shared.lock();
  const bool blocked = guard->is_blocked(command);
  // A blocked command is not assessed further; its risk is Blocked whatever the tool or path.
  const RiskLevel risk = blocked ? RiskLevel::Blocked : assess_risk(tool, command, path);
  const char* risk_text = risk_json_text(risk);
  answer.risk = risk_text;
  bool needs_confirmation = false;
  if (blocked) {
    // No permission releases a blocked command.
    answer.reason = "Diese Aktion ist aus Sicherheitsgründen blockiert.";
  } else if (const Permission* p = guard->find_permission(tool, command, path)) {
    answer.allowed = p->action == PermissionAction::Allow;
    answer.matched_rule = p->id;
  } else {
    // Without a rule only Safe passes on its own, and any other risk asks the user. The suggested
    // pattern is filled in for both outcomes.
    answer.allowed = risk == RiskLevel::Safe;
    needs_confirmation = !answer.allowed;
    answer.needs_confirmation = needs_confirmation;
    answer.suggested_pattern = suggest_pattern(command);
  }
  GuardCheckPayload payload{answer.allowed, command, needs_confirmation, risk_text, timefmt::unix_millis_now(), tool};
  // Announced under the lock, so the events come in the order of the checks (the sink only queues).
  emit<"guard-check">(&events, payload);
  return answer;
}

std::vector<std::string> get_blocked_patterns(Shared<GuardRails>& guard) { return guard.lock()->blocked_patterns; }

// --- permissions ---

// The new permission's id, or the id of the one that already holds the same rule.
std::string add_permission(Shared<GuardRails>& guard_state, Shared<Database>& db_state, std::string pattern,
                           std::optional<std::string> tool, std::optional<std::string> path_pattern,
                           std::string type_text, std::string action_text) {
  // Locked for the whole call, so that no other call can add the same rule between the same_rule
  // test and the push. The database lock is taken inside this one, here and in remove_permission;
  // code that needs both must keep this order, or two calls could wait for each other forever.
  auto guard = guard_state.lock();
  auto type = permission_type_from_arg(type_text);
  if (!type) throw CommandError("Ungültiger Permission-Typ");
  auto action = permission_action_from_arg(action_text);
  if (!action) throw CommandError("Ungültige Aktion");

  // Built in full before the comparison, because same_rule takes a whole Permission; for a
  // duplicate, this object and its new id are dropped.
  Permission p;
  p.id = text::uuid_v4();
  p.pattern = std::move(pattern);
  p.tool = std::move(tool);
  p.path_pattern = std::move(path_pattern);
  p.permission_type = *type;
  p.action = *action;
  p.created_at = timefmt::now_local();
  p.use_count = 0;

  // A second grant of the same rule (a repeated click) stores nothing new.
  if (const Permission* existing = guard->same_rule(p)) {
    log::out(fmt::format("✅ Permission schon vorhanden: {}", existing->id));
    return existing->id;
  }
  // A session permission skips this block and lives in memory only.
  if (p.permission_type == PermissionType::Permanent) {
    // Stored first: a permanent permission is held in memory only once its row exists.
    static const std::string sql = "INSERT OR REPLACE INTO permissions (" + column_list<Permission>() + ")\nVALUES (" +
                                   placeholders<Permission>() + ")";
    auto db = db_state.lock();
    auto st = db->prepare(sql);
    // If this throws, the push below is not reached, and the caller gets the error with memory
    // unchanged.
    bind_record(st, p).run();
  }
  // Copied first, because the permission is moved from on the next line and its id is still needed
  // for the log and the answer.
  std::string id = p.id;
  guard->push_permission(std::move(p));
  log::out(fmt::format("✅ Permission hinzugefügt: {}", id));
  return id;
}

// Deletes the row first and the copy in memory second. An id that is known nowhere is not an
// error: the DELETE matches no row, nothing is erased, and the call ends normally.
void remove_permission(Shared<GuardRails>& guard_state, Shared<Database>& db_state, std::string id) {
  auto guard = guard_state.lock();
  auto has_id = [&id](const Permission& p) { return p.id == id; };
  bool in_permanent = std::any_of(guard->permanent_permissions.begin(), guard->permanent_permissions.end(), has_id);
  bool in_session = std::any_of(guard->session_permissions.begin(), guard->session_permissions.end(), has_id);
  // A session permission has no row; any other id may have one (also one not loaded at start).
  if (in_permanent || !in_session) {
    auto db = db_state.lock();
    auto st = db->prepare("DELETE FROM permissions WHERE id = ?1");
    st.bind(1, id);
    st.run();  // a failure answers SQLite's text and leaves memory as it was
  }
  // Both lists are cleared of the id without asking which one held it; erasing nothing is
  // harmless.
  std::erase_if(guard->permanent_permissions, has_id);
  std::erase_if(guard->session_permissions, has_id);
  log::out(fmt::format("🗑️ Permission entfernt: {}", id));
}

std::vector<Permission> get_permissions(Shared<GuardRails>& guard) { return guard.lock()->all_permissions(); }

// --- audit log ---

void add_audit_entry(Shared<Database>& db, std::string category_text, std::string action_text, std::string item_id,
                     std::string item_name, std::optional<Json> old_value, std::optional<Json> new_value,
                     std::optional<std::string> reason, bool auto_corrected) {
  // Both texts are checked before anything is built or locked, so an unknown one leaves no entry
  // behind.
  auto category = audit_category_from_arg(category_text);
  if (!category) throw CommandError(fmt::format("Unbekannte Kategorie: {}", category_text));
  auto action = audit_action_from_text(action_text);
  if (!action) throw CommandError(fmt::format("Unbekannte Aktion: {}", action_text));

  // An absent value stays absent and becomes SQL NULL on insert; a present one is kept as its JSON
  // text.
  auto json_text = [](const std::optional<Json>& v) -> std::optional<JsonText> {
    if (!v) return std::nullopt;
    return JsonText{dump_json(*v)};
  };
  AuditEntry e;
  e.id = text::uuid_v4();
  e.timestamp = timefmt::now_local();
  e.category = *category;
  e.action = *action;
  e.item_id = std::move(item_id);
  e.item_name = std::move(item_name);
  e.old_value = json_text(old_value);
  e.new_value = json_text(new_value);
  e.reason = std::move(reason);
  e.auto_corrected = auto_corrected;
  // The temporary lock lasts until the end of this statement, so the database is held for the
  // insert alone and not while the entry is put together.
  insert_audit_entry(*db.lock(), e);
}

std::vector<AuditEntry> get_audit_log(Shared<Database>& db, std::optional<std::uint64_t> limit) {
  // read_audit_log takes a signed limit that must not be negative, so the optional unsigned
  // argument goes through sql_limit first. The lock is held until all rows are read.
  return read_audit_log(*db.lock(), sql_limit(limit, 50));
}

AuditStats get_audit_stats(Shared<Database>& db) {
  // "Today" is the local calendar date, the same clock the entries' timestamps come from.
  std::string today = timefmt::now_local().substr(0, 10);
  return read_audit_stats(*db.lock(), today);
}

}  // namespace

// Each name list follows the order of the function's parameters, leaving out the shared state and
// the event sink. The outside names differ from the C++ ones in places: type_text is
// "permissionType" and action_text is "action".
void register_guard_commands(CommandTable& t) {
  define(t, "get_audit_log", get_audit_log, {"limit"});
  define(t, "add_audit_entry", add_audit_entry,
         {"category", "action", "itemId", "itemName", "oldValue", "newValue", "reason", "autoCorrected"});
  define(t, "get_audit_stats", get_audit_stats);
  define(t, "check_action", check_action, {"tool", "command", "path"});
  define(t, "add_permission", add_permission, {"pattern", "tool", "pathPattern", "permissionType", "action"});
  define(t, "remove_permission", remove_permission, {"id"});
  define(t, "get_permissions", get_permissions);
  define(t, "get_blocked_patterns", get_blocked_patterns);
}

}  // namespace tandrel
