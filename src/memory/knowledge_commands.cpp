#include "core/args.h"
#include "core/commands.h"
#include "core/context.h"

namespace tandrel {

void register_knowledge_commands(CommandTable& t) {}

}  // namespace tandrel
