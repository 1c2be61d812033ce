#pragma once
// The memory commands in their groups; register_memory_commands names them all.
#include "command/command.h"

namespace tandrel {

void register_context_commands(CommandTable& t);
void register_memory_entry_commands(CommandTable& t);
void register_hook_commands(CommandTable& t);

}  // namespace tandrel
