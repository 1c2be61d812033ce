// The capability check itself, on tables made here (the application's own table is tested
// with the application).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/capabilities.h"

namespace tandrel {
namespace {

// Two rules meet here. A name starting with `plugin:` needs a grant for that operation and window;
// any other name is an application command, open to every window label, even an empty one. A
// foreign origin is refused in both. The cut-off names `plugin:event` and `plugin:` must not slip
// through as application commands.
TEST(Capabilities, AGrantNamesGroupOperationAndWindows) {
  constexpr std::string_view both[] = {"one", "two"};
  constexpr std::string_view one[] = {"one"};
  AllowedCommands t;
  t.grant("event", {"listen", "emit"}, both);
  t.grant("dialog", {"open"}, one);
  t.grant("dialog", {"open"}, both);  // granted again: each window once
  // A grant to no window allows nobody, yet the operation still shows up in operations() below.
  t.grant("window", {"close"}, {});

  struct Case {
    const char* operation;
    const char* window;
    bool own_origin;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "one", true, true},
      {"plugin:event|emit", "two", true, true},
      {"plugin:dialog|open", "two", true, true},
      {"plugin:window|close", "one", true, false},
      {"plugin:event|listen", "three", true, false},
      {"plugin:event|unlisten", "one", true, false},
      {"plugin:event|listen", "one", false, false},
      {"any_command", "three", true, true},
      {"any_command", "", true, true},
      {"any_command", "one", false, false},
      {"plugin:event", "one", true, false},
      {"plugin:", "one", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.allows(c.operation, c.window, c.own_origin), c.allowed)
        << c.operation << " @ " << c.window << (c.own_origin ? "" : " (foreign)");
  // The list is sorted, not in the order of granting, and `plugin:dialog|open` appears once
  // although it was granted twice.
  EXPECT_EQ(t.operations(), (std::vector<std::string>{"plugin:dialog|open", "plugin:event|emit", "plugin:event|listen",
                                                      "plugin:window|close"}));
}

// A table without grants is still no open door for plugin operations, and the origin check needs
// no entry to work.
TEST(Capabilities, AnEmptyTableAllowsApplicationCommandsOnly) {
  const AllowedCommands none;
  EXPECT_TRUE(none.allows("get_active_session", "main", true));
  EXPECT_FALSE(none.allows("get_active_session", "main", false));
  EXPECT_FALSE(none.allows("plugin:event|listen", "main", true));
  EXPECT_TRUE(none.operations().empty());
}

}  // namespace
}  // namespace tandrel
