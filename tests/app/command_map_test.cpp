// The UI's TypeScript command and event maps are the ones the command and event tables write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "command/command.h"
#include "command/event_table.h"

namespace tandrel {
namespace {

TEST(CommandMap, TheUisMapsAreTheOnesTheTablesWrite) {
  CommandTable table;
  register_all_commands(table);
  struct Case {
    const char* path;
    std::string written;
  };
  const Case cases[] = {
      {"ui/src/lib/generated/commands.ts", typescript_command_map(table)},
      {"ui/src/lib/generated/events.ts", typescript_event_map()},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/" + c.path, std::ios::binary);
    ASSERT_TRUE(in) << c.path << " is missing";
    std::stringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(committed.str(), c.written)
        << c.path << " is not what the tables write: run `cmake --build <build dir> --target update_command_map`";
  }
}

}  // namespace
}  // namespace tandrel
