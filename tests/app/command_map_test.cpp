// The UI's TypeScript command map is the one the command table writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "command/command.h"

namespace tandrel {
namespace {

TEST(CommandMap, TheUisMapIsTheOneTheTableWrites) {
  CommandTable table;
  register_all_commands(table);
  std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/ui/src/lib/generated/commands.ts", std::ios::binary);
  ASSERT_TRUE(in) << "ui/src/lib/generated/commands.ts is missing";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), typescript_command_map(table))
      << "the command table changed: run `cmake --build <build dir> --target update_command_map`";
}

}  // namespace
}  // namespace tandrel
