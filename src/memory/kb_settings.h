#pragma once
// Connection settings of the knowledge base, read from the environment at every call.
#include <string>

namespace tandrel {

struct KbSettings {
  std::string user;
  std::string password;
  std::string host;
  unsigned port = 3306;
  std::string database;
};

// CLAUDE_MYSQL_USER/PASS/HOST/DB; unset or not valid text takes the default, set-but-empty stays empty.
KbSettings kb_settings_from_env();

}  // namespace tandrel
