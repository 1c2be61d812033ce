#pragma once
// The guard state: blocked command patterns, session permissions (memory only) and permanent
// permissions (mirrored in the `permissions` table).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct GuardRails {
  std::vector<std::string> blocked_patterns;
  std::vector<Permission> session_permissions;
  std::vector<Permission> permanent_permissions;

  // The start contents: the 13 default blocked patterns, no permissions.
  static GuardRails with_defaults();

  // Files a permission under its type.
  void push_permission(Permission p);
  std::size_t permission_count() const { return session_permissions.size() + permanent_permissions.size(); }
};

// One row of "SELECT id, pattern, tool, path_pattern, action, created_at, use_count, last_used
// FROM permissions" as a permanent permission; throws DbError on NULL/ill-typed columns.
Permission permission_from_row(const Statement& row);

}  // namespace tandrel
