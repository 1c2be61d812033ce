// The guard-rail commands (risk check, permissions, blocked patterns) and the audit-log commands.
#include <fmt/format.h>

#include <algorithm>

#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
#include "command/events.h"
#include "guard/audit.h"
#include "guard/guard_rails.h"
#include "store/database.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {

void to_json(Json& j, const Permission& p) {
  j = Json::object();
  j["id"] = p.id;
  j["pattern"] = p.pattern;
  j["tool"] = json_or_null(p.tool);
  j["path_pattern"] = json_or_null(p.path_pattern);
  j["permission_type"] = permission_type_name(p.permission_type);
  j["action"] = permission_action_name(p.action);
  j["created_at"] = p.created_at;
  j["use_count"] = p.use_count;
  j["last_used"] = json_or_null(p.last_used);
}

namespace {

Json parsed_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json v = Json::parse(*text, nullptr, false);
  return v.is_discarded() ? Json(nullptr) : v;
}

Json audit_entry_json(const AuditEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["timestamp"] = e.timestamp;
  j["category"] = audit_category_arg_text(e.category);
  j["action"] = audit_action_text(e.action);
  j["item_id"] = e.item_id;
  j["item_name"] = e.item_name;
  j["old_value"] = parsed_value(e.old_value);
  j["new_value"] = parsed_value(e.new_value);
  j["reason"] = json_or_null(e.reason);
  j["auto_corrected"] = e.auto_corrected;
  j["session_id"] = json_or_null(e.session_id);
  return j;
}

void emit_quietly(AppContext& app, const char* name, const Json& payload) {
  try {
    if (app.events) app.events->emit(name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    // An event that cannot be delivered does not change the answer.
  }
}

// --- guard rails ---

Json check_action(AppContext& app, Args& a) {
  auto tool = a.get<std::string>("tool");
  auto command = a.get<std::string>("command");
  auto path = a.get_opt<std::string>("path");

  // Answer and payload keys in sorted order.
  Json answer = Json::object();
  Json payload = Json::object();
  {
    auto guard = app.guard->lock();
    const bool blocked = guard->is_blocked(command);
    const RiskLevel risk = blocked ? RiskLevel::Blocked : assess_risk(tool, command, path);
    const char* risk_text = risk_json_text(risk);
    bool allowed = false;
    bool needs_confirmation = false;
    if (blocked) {
      // No permission releases a blocked command.
      answer["allowed"] = false;
      answer["reason"] = "Diese Aktion ist aus Sicherheitsgründen blockiert.";
      answer["risk"] = risk_text;
    } else if (const Permission* p = guard->find_permission(tool, command, path)) {
      allowed = p->action == PermissionAction::Allow;
      answer["allowed"] = allowed;
      answer["matched_rule"] = p->id;
      answer["risk"] = risk_text;
    } else {
      allowed = risk == RiskLevel::Safe;
      needs_confirmation = !allowed;
      answer["allowed"] = allowed;
      answer["needs_confirmation"] = needs_confirmation;
      answer["risk"] = risk_text;
      answer["suggested_pattern"] = suggest_pattern(command);
    }
    payload["allowed"] = allowed;
    payload["command"] = command;
    payload["needs_confirmation"] = needs_confirmation;
    payload["risk"] = risk_text;
    payload["timestamp"] = timefmt::unix_millis_now();
    payload["tool"] = tool;
    // Announced under the lock, so the events come in the order of the checks (the sink only queues).
    emit_quietly(app, "guard-check", payload);
  }
  return answer;
}

Json get_blocked_patterns(AppContext& app, Args&) {
  std::vector<std::string> patterns = app.guard->lock()->blocked_patterns;
  return Json(patterns);
}

// --- permissions ---

Json add_permission(AppContext& app, Args& a) {
  auto pattern = a.get<std::string>("pattern");
  auto tool = a.get_opt<std::string>("tool");
  auto path_pattern = a.get_opt<std::string>("pathPattern");
  auto type_text = a.get<std::string>("permissionType");
  auto action_text = a.get<std::string>("action");

  auto guard = app.guard->lock();
  auto type = permission_type_from_arg(type_text);
  if (!type) throw CommandError("Ungültiger Permission-Typ");
  auto action = permission_action_from_arg(action_text);
  if (!action) throw CommandError("Ungültige Aktion");

  Permission p;
  p.id = text::uuid_v4();
  p.pattern = std::move(pattern);
  p.tool = std::move(tool);
  p.path_pattern = std::move(path_pattern);
  p.permission_type = *type;
  p.action = *action;
  p.created_at = timefmt::now_local();
  p.use_count = 0;

  if (p.permission_type == PermissionType::Permanent) {
    // Stored first: a permanent permission is held in memory only once its row exists.
    auto db = app.db->lock();
    auto st = db->prepare(
        "INSERT OR REPLACE INTO permissions (id, pattern, tool, path_pattern, action, created_at, use_count, "
        "last_used)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, p.id)
        .bind(2, p.pattern)
        .bind(3, p.tool)
        .bind(4, p.path_pattern)
        .bind(5, permission_action_stored(p.action))
        .bind(6, p.created_at)
        .bind(7, static_cast<std::int64_t>(p.use_count))
        .bind(8, p.last_used);
    st.run();
  }
  std::string id = p.id;
  guard->push_permission(std::move(p));
  log::out(fmt::format("✅ Permission hinzugefügt: {}", id));
  return id;
}

Json remove_permission(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");

  auto guard = app.guard->lock();
  auto has_id = [&id](const Permission& p) { return p.id == id; };
  bool in_permanent = std::any_of(guard->permanent_permissions.begin(), guard->permanent_permissions.end(), has_id);
  bool in_session = std::any_of(guard->session_permissions.begin(), guard->session_permissions.end(), has_id);
  // A session permission has no row; any other id may have one (also one not loaded at start).
  if (in_permanent || !in_session) {
    auto db = app.db->lock();
    auto st = db->prepare("DELETE FROM permissions WHERE id = ?1");
    st.bind(1, id);
    st.run();  // a failure answers SQLite's text and leaves memory as it was
  }
  std::erase_if(guard->permanent_permissions, has_id);
  std::erase_if(guard->session_permissions, has_id);
  log::out(fmt::format("🗑️ Permission entfernt: {}", id));
  return nullptr;
}

Json get_permissions(AppContext& app, Args&) {
  std::vector<Permission> all = app.guard->lock()->all_permissions();
  Json out = Json::array();
  for (const auto& p : all) out.push_back(p);
  return out;
}

// --- audit log ---

Json add_audit_entry(AppContext& app, Args& a) {
  auto category_text = a.get<std::string>("category");
  auto action_text = a.get<std::string>("action");
  auto item_id = a.get<std::string>("itemId");
  auto item_name = a.get<std::string>("itemName");
  auto old_value = a.get_opt<Json>("oldValue");
  auto new_value = a.get_opt<Json>("newValue");
  auto reason = a.get_opt<std::string>("reason");
  auto auto_corrected = a.get<bool>("autoCorrected");

  auto category = audit_category_from_arg(category_text);
  if (!category) throw CommandError(fmt::format("Unbekannte Kategorie: {}", category_text));
  auto action = audit_action_from_text(action_text);
  if (!action) throw CommandError(fmt::format("Unbekannte Aktion: {}", action_text));

  auto json_text = [](const std::optional<Json>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return v->dump(-1, ' ', false, Json::error_handler_t::replace);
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
  insert_audit_entry(*app.db->lock(), e);
  return nullptr;
}

Json get_audit_log(AppContext& app, Args& a) {
  auto limit = a.get_opt<std::uint64_t>("limit").value_or(50);
  std::vector<AuditEntry> entries = read_audit_log(*app.db->lock(), limit);
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(audit_entry_json(e));
  return out;
}

Json get_audit_stats(AppContext& app, Args&) {
  // "Today" is the local calendar date, the same clock the entries' timestamps come from.
  std::string today = timefmt::now_local().substr(0, 10);
  AuditStats s = read_audit_stats(*app.db->lock(), today);
  Json j = Json::object();
  j["total"] = s.total;
  j["auto_corrected"] = s.auto_corrected;
  j["today"] = s.today;
  return j;
}

}  // namespace

void register_guard_commands(CommandTable& t) {
  t.add("get_audit_log", get_audit_log);
  t.add("add_audit_entry", add_audit_entry);
  t.add("get_audit_stats", get_audit_stats);
  t.add("check_action", check_action);
  t.add("add_permission", add_permission);
  t.add("remove_permission", remove_permission);
  t.add("get_permissions", get_permissions);
  t.add("get_blocked_patterns", get_blocked_patterns);
}

}  // namespace tandrel
