// The UI's TypeScript command and event maps are the ones the command and event tables write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "command/command.h"
#include "command/event_table.h"

namespace tandrel {
namespace {

std::string committed(const char* path) {
  std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path << " is missing";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandMap, TheUisMapIsTheOneTheTableWrites) {
  CommandTable table;
  register_all_commands(table);
  EXPECT_EQ(committed("ui/src/lib/generated/commands.ts"), typescript_command_map(table))
      << "the command table changed: run `cmake --build <build dir> --target update_command_map`";
}

TEST(CommandMap, TheUisEventMapIsTheOneTheEventTableWrites) {
  EXPECT_EQ(committed("ui/src/lib/events.ts"), typescript_event_map())
      << "the event table changed: run `cmake --build <build dir> --target update_command_map`";
}

}  // namespace
}  // namespace tandrel
