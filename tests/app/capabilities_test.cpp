/*
 * Checks the grant table returned by app_capabilities() from two sides. One test asks allows()
 * about single calls, each made of an operation name, a window label and whether the page is the
 * app's own, and compares the verdict with the one written in the row. The other takes the whole
 * list from operations() and checks its order, its form and a sample of its entries. Both only
 * read the table, so they can run in either order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "shell/capabilities.h"

namespace tandrel {
namespace {

// Several rows differ in one input only, which shows what decides: "plugin:event|listen" passes
// from "main", fails from "Main", and fails from "main" again once own_origin is false.
TEST(Capabilities, ChecksOperationWindowAndOrigin) {
  struct Case {
    std::string operation;
    std::string window;
    bool own_origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      // what the UI calls, from each of the three windows
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|listen", "chat-detached", true, true},
      {"plugin:event|listen", "presentation", true, true},
      {"plugin:event|unlisten", "presentation", true, true},
      {"plugin:event|emit", "chat-detached", true, true},
      {"plugin:event|emit_to", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      // of the dialogs only "open"
      {"plugin:dialog|save", "main", true, false},
      {"plugin:dialog|message", "presentation", true, false},
      {"plugin:dialog|ask", "chat-detached", true, false},
      // the shortcut operations, but not unregister_all
      {"plugin:global-shortcut|register", "main", true, true},
      {"plugin:global-shortcut|unregister", "main", true, true},
      {"plugin:global-shortcut|is_registered", "main", true, true},
      {"plugin:global-shortcut|unregister_all", "main", true, false},
      // granted, though no program may run through it
      {"plugin:shell|execute", "main", true, true},
      {"plugin:shell|open", "presentation", true, true},
      {"plugin:window|close", "chat-detached", true, true},
      {"plugin:window|set_focus", "main", true, true},
      {"plugin:webview|create_webview_window", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      // names are matched exactly
      {"plugin:Event|listen", "main", true, false},
      {"plugin:event|listen ", "main", true, false},
      {"plugin:event|listen", "Main", true, false},
      // another window: application commands only
      {"plugin:event|listen", "settings", true, false},
      {"plugin:dialog|open", "", true, false},
      {"get_active_session", "settings", true, true},
      {"get_active_session", "main", true, true},
      {"send_message", "", true, true},
      // a page from elsewhere gets nothing
      {"plugin:event|listen", "main", false, false},
      {"get_active_session", "main", false, false},
  };
  const AllowedCommands& t = app_capabilities();
  for (const auto& c : cases) {
    // Names the row in a failure, for example "plugin:event|listen @ main (foreign)"; the
    // comparison alone would show just two booleans.
    SCOPED_TRACE(c.operation + " @ " + c.window + (c.own_origin ? "" : " (foreign)"));
    EXPECT_EQ(t.allows(c.operation, c.window, c.own_origin), c.allowed);
  }
}

TEST(Capabilities, ListsTheGrantedOperationsSorted) {
  const auto ops = app_capabilities().operations();
  EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end()));
  // adjacent_find sees only equal neighbours, so it rules out duplicates because the list is
  // sorted, as checked just before.
  EXPECT_EQ(std::adjacent_find(ops.begin(), ops.end()), ops.end());
  auto has = [&](const std::string& op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
  // A sample, not the full list: a further grant does not fail here.
  for (const char* op : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
                         "plugin:window|close", "plugin:window|hide", "plugin:window|show", "plugin:window|set_focus",
                         "plugin:dialog|open", "plugin:shell|stdin_write", "plugin:shell|spawn", "plugin:shell|kill"})
    EXPECT_TRUE(has(op)) << op;
  // Application commands such as "get_active_session" must stay out of this list, although
  // allows() accepts them.
  for (const auto& op : ops) {
    EXPECT_TRUE(op.starts_with("plugin:")) << op;
    EXPECT_NE(op.find('|'), std::string::npos) << op;
  }
  // With "plugin:dialog|open" found above, a count of one means that no other dialog operation is
  // granted.
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                          [](const std::string& op) { return op.starts_with("plugin:dialog|"); }),
            1);
}

}  // namespace
}  // namespace tandrel
