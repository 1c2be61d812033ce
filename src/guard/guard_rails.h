#pragma once
// The guard state: blocked command patterns, session permissions (memory only) and permanent
// permissions (mirrored in the `permissions` table), and the risk classification of tool actions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

class Statement;

enum class PermissionType { Session, Permanent };
enum class PermissionAction { Allow, Deny };

struct Permission {
  std::string id;
  std::string pattern;
  std::optional<std::string> tool;
  std::optional<std::string> path_pattern;
  PermissionType permission_type = PermissionType::Session;
  PermissionAction action = PermissionAction::Allow;
  std::string created_at;
  std::uint32_t use_count = 0;
  std::optional<std::string> last_used;
};

// The permission type is not a column: every stored permission is permanent.
constexpr auto describe(std::type_identity<Permission>) {
  return record<Permission>("Permission", field("id", &Permission::id), field("pattern", &Permission::pattern),
                            field("tool", &Permission::tool), field("path_pattern", &Permission::path_pattern),
                            field("permission_type", &Permission::permission_type, ""),
                            field("action", &Permission::action), field("created_at", &Permission::created_at),
                            field("use_count", &Permission::use_count), field("last_used", &Permission::last_used));
}

// Text forms. Arguments take "session"/"permanent" and "allow"/"deny" exactly; the JSON form
// writes the capitalised names; the `action` column holds the lower-case name.
std::optional<PermissionType> permission_type_from_arg(std::string_view s);
std::optional<PermissionAction> permission_action_from_arg(std::string_view s);
const char* permission_type_name(PermissionType t);      // "Session", "Permanent"
const char* permission_action_name(PermissionAction a);  // "Allow", "Deny"
const char* permission_action_stored(PermissionAction a);  // "allow", "deny"

// JSON: the capitalised names.
void to_json(Json& j, PermissionType t);
void to_json(Json& j, PermissionAction a);
// The action column: the action as its lower-case name ("deny" reads as Deny, any other text as
// Allow).
void read_column(const Statement& st, int col, PermissionAction& out);
void bind_column(Statement& st, int idx, PermissionAction a);

enum class RiskLevel { Safe, Moderate, Critical, Blocked };
const char* risk_json_text(RiskLevel r);   // "safe", ...

// The answer of a check: the members that the outcome has, in sorted order.
struct GuardCheckAnswer {
  bool allowed = false;
  Omittable<std::string> matched_rule;     // a permission decided
  Omittable<bool> needs_confirmation;      // no permission fitted
  Omittable<std::string> reason;           // blocked
  std::string risk;                        // risk_json_text
  Omittable<std::string> suggested_pattern;  // no permission fitted
};

constexpr auto describe(std::type_identity<GuardCheckAnswer>) {
  using A = GuardCheckAnswer;
  return record<A>("GuardCheckAnswer", field("allowed", &A::allowed), field("matched_rule", &A::matched_rule),
                   field("needs_confirmation", &A::needs_confirmation), field("reason", &A::reason),
                   field("risk", &A::risk), field("suggested_pattern", &A::suggested_pattern));
}

struct GuardRails {
  std::vector<std::string> blocked_patterns;
  std::vector<Permission> session_permissions;
  std::vector<Permission> permanent_permissions;

  // The start contents: the 13 default blocked patterns, no permissions.
  static GuardRails with_defaults();

  // Files a permission under its type.
  void push_permission(Permission p);
  // The permission of that type that already holds this rule (same pattern, tool, path pattern
  // and action), or null.
  const Permission* same_rule(const Permission& p) const;
  // Permanent permissions first, then the session ones, each in the order of adding.
  std::vector<Permission> all_permissions() const;
  std::size_t permission_count() const { return session_permissions.size() + permanent_permissions.size(); }

  // The command (case-insensitively, whatever the tool) contains a blocked pattern.
  bool is_blocked(std::string_view command) const;
  // The first fitting permission: session ones before permanent ones, each in list order.
  const Permission* find_permission(std::string_view tool, std::string_view command,
                                    const std::optional<std::string>& path) const;
};

// "*" matches everything; a pattern with exactly one "*" matches by prefix and suffix; any other
// pattern only itself. Case-sensitive. Linear in the text: no backtracking.
bool glob_match(std::string_view pattern, std::string_view text);

// The path lies under one of the production trees (plain prefix, and also after lexical clean-up
// so that "/srv/./prod" or "//srv/prod" count as well).
bool is_production_path(std::string_view path);

// The parts of a shell command line that run as commands of their own: split at ; & | && ||,
// line breaks, sub-shells and command substitutions outside quotes. Each part trimmed; empty
// parts dropped.
std::vector<std::string> command_parts(std::string_view command);

// The risk of a tool action that is not blocked.
RiskLevel assess_risk(std::string_view tool, std::string_view command, const std::optional<std::string>& path);

// The pattern offered for a permission that would cover this command.
std::string suggest_pattern(std::string_view command);

// A stored permission as far as its row can be read.
struct StoredPermission {
  std::optional<Permission> permission;  // none: the row is skipped
  std::optional<std::string> problem;    // why the row could not be read whole (the first column)
  std::optional<std::string> id;         // the stored id, when it reads as text
};

// One row of "SELECT <column_list<Permission>()>, rowid FROM permissions" as a permanent
// permission. A row that cannot be read whole is kept only when it may deny (its action reads as
// Deny or not at all): what cannot be read of its scope is taken at its widest (every command,
// any tool, any path), so it denies at least what the stored rule did; its bookkeeping takes the
// defaults, and an id that is not text becomes "rowid:<n>". Such a row that allows is skipped.
StoredPermission permission_from_row(const Statement& row);

}  // namespace tandrel
