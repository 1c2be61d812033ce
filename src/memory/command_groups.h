#pragma once
// The memory commands in their groups; register_memory_commands names them all.
#include "command/command.h"
#include "util/shared.h"

namespace tandrel {

struct AppContext;
class Database;

// The Database state of the memory commands; "Datenbank nicht verfügbar" when none is registered.
Shared<Database>& require_database(AppContext& app);

void register_context_commands(CommandTable& t);
void register_memory_entry_commands(CommandTable& t);
void register_hook_commands(CommandTable& t);

}  // namespace tandrel
