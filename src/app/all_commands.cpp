/*
 * Fills the application's single command table by passing it to the register function of one
 * subsystem after another.
 */
#include "app/commands.h"

namespace tandrel {

void register_all_commands(CommandTable& t) {
  register_core_commands(t);
  register_store_commands(t);
  register_guard_commands(t);
  register_memory_commands(t);
  register_knowledge_commands(t);
  register_bridge_commands(t);
  register_desktop_commands(t);
  register_update_commands(t);
  register_voice_commands(t);
  register_window_commands(t);
}

}  // namespace tandrel
