#include "guard/guard_rails.h"

#include <limits>

#include "store/database.h"

namespace tandrel {

GuardRails GuardRails::with_defaults() {
  GuardRails g;
  g.blocked_patterns = {
      "rm -rf /",        "rm -rf /*",      "rm -rf ~",       "git push --force origin main",
      "git push --force origin master",    "git push -f origin main",          "DROP DATABASE",
      "DROP TABLE",      "TRUNCATE TABLE", "> /dev/sda",     "mkfs.",
      "dd if=/dev/zero", ":(){:|:&};:",
  };
  return g;
}

void GuardRails::push_permission(Permission p) {
  if (p.permission_type == PermissionType::Permanent)
    permanent_permissions.push_back(std::move(p));
  else
    session_permissions.push_back(std::move(p));
}

Permission permission_from_row(const Statement& row) {
  Permission p;
  p.id = row.text(0);
  p.pattern = row.text(1);
  p.tool = row.opt_text(2);
  p.path_pattern = row.opt_text(3);
  p.action = row.text(4) == "deny" ? PermissionAction::Deny : PermissionAction::Allow;
  p.created_at = row.text(5);
  std::int64_t count = row.integer(6);
  if (count < 0 || count > std::numeric_limits<std::uint32_t>::max())
    throw DbError("Integral value out of range at index 6: " + std::to_string(count));
  p.use_count = static_cast<std::uint32_t>(count);
  p.last_used = row.opt_text(7);
  p.permission_type = PermissionType::Permanent;
  return p;
}

}  // namespace tandrel
