#include "memory/kb_settings.h"

#include <cstdlib>

#include "util/text.h"

#ifndef TANDREL_MYSQL_DEFAULT_HOST
#error "TANDREL_MYSQL_DEFAULT_HOST must come from the build settings"
#endif
#ifndef TANDREL_MYSQL_DEFAULT_PASS
#error "TANDREL_MYSQL_DEFAULT_PASS must come from the build settings"
#endif

namespace tandrel {
namespace {
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return fallback;
  return v;
}
}  // namespace

KbSettings kb_settings_from_env() {
  KbSettings s;
  s.user = env_or("CLAUDE_MYSQL_USER", "claude");
  s.password = env_or("CLAUDE_MYSQL_PASS", TANDREL_MYSQL_DEFAULT_PASS);
  s.host = env_or("CLAUDE_MYSQL_HOST", TANDREL_MYSQL_DEFAULT_HOST);
  s.database = env_or("CLAUDE_MYSQL_DB", "claude");
  return s;
}

}  // namespace tandrel
