#include "command/command.h"
#include "memory/command_groups.h"

namespace tandrel {

void register_memory_commands(CommandTable& t) {
  register_memory_entry_commands(t);
  register_context_commands(t);
  register_hook_commands(t);
}

}  // namespace tandrel
