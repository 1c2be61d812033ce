/*
 * Adds the slash-command listing to the command table, in Inline mode.
 */
#include "app/slash_commands.h"
#include "command/define.h"
#include "command/record_json.h"

namespace tandrel {

void register_core_commands(CommandTable& t) {
  define(t, "get_slash_commands", list_slash_commands, CommandMode::Inline);
}

}  // namespace tandrel
