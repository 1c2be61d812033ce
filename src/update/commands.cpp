#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
#include "update/version.h"

namespace tandrel {

void register_update_commands(CommandTable& t) {
  t.add(
      "get_current_version", [](AppContext&, Args&) { return Json(kCurrentVersion); }, CommandMode::Inline);
}

}  // namespace tandrel
