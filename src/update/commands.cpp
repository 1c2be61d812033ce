#include "command/define.h"
#include "update/version.h"

namespace tandrel {
namespace {

std::string get_current_version() { return kCurrentVersion; }

}  // namespace

void register_update_commands(CommandTable& t) {
  define(t, "get_current_version", get_current_version, CommandMode::Inline);
}

}  // namespace tandrel
