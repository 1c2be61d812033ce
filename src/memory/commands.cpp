#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
#include "memory/command_groups.h"
#include "store/database.h"

namespace tandrel {

Shared<Database>& require_database(AppContext& app) {
  if (!app.db) throw CommandError("Datenbank nicht verfügbar");
  return *app.db;
}

void register_memory_commands(CommandTable& t) {
  register_memory_entry_commands(t);
  register_context_commands(t);
  register_hook_commands(t);
}

}  // namespace tandrel
