#include "command/args.h"
#include "command/command.h"
#include "command/context.h"

namespace tandrel {

void register_desktop_commands(CommandTable& t) {}

}  // namespace tandrel
