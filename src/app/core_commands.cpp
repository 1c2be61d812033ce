#include "command/args.h"
#include "app/commands.h"
#include "app/slash_commands.h"

namespace tandrel {

void to_json(Json& j, const SlashCommand& c) {
  j = Json{{"name", c.name}, {"description", c.description}, {"category", c.category}, {"source", c.source}};
}

void register_core_commands(CommandTable& t) {
  t.add(
      "get_slash_commands", [](AppContext&, Args&) { return Json(list_slash_commands()); }, CommandMode::Inline);
}

}  // namespace tandrel
