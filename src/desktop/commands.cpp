#include "command/command.h"

namespace tandrel {

void register_program_commands(CommandTable& t);
void register_screen_commands(CommandTable& t);
void register_clipboard_commands(CommandTable& t);
void register_ide_commands(CommandTable& t);

void register_desktop_commands(CommandTable& t) {
  register_program_commands(t);
  register_screen_commands(t);
  register_clipboard_commands(t);
  register_ide_commands(t);
}

}  // namespace tandrel
