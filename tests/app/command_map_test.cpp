// The UI's TypeScript command, event and settings maps are the ones their tables write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/commands.h"
#include "command/command.h"
#include "command/event_table.h"
#include "command/ts_name.h"
#include "store/settings_keys.h"

namespace tandrel {
namespace {

// Compares whole files byte for byte, so a change to a table has to be committed together with the
// regenerated TypeScript.
TEST(CommandMap, TheUisMapsAreTheOnesTheTablesWrite) {
  CommandTable table;
  // Must run before the cases are built, since typescript_command_map writes what the table holds
  // at that moment.
  register_all_commands(table);
  struct Case {
    const char* path;
    std::string written;
  };
  const Case cases[] = {
      {"ui/src/lib/generated/commands.ts", typescript_command_map(table)},
      {"ui/src/lib/generated/events.ts", typescript_event_map()},
      {"ui/src/lib/generated/settings.ts", setting::typescript_settings_map()},
  };
  for (const Case& c : cases) {
    // Binary mode keeps line endings as they are on disk, so a differing line ending counts as a
    // difference.
    std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/" + c.path, std::ios::binary);
    ASSERT_TRUE(in) << c.path << " is missing";
    std::stringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(committed.str(), c.written)
        << c.path << " is not what the tables write: run `cmake --build <build dir> --target update_command_map`";
  }
}

// The entry of `daemonPayloadReaders` that event E should have: none unless the daemon sends it.
template <class E>
std::string expected_reader_entry(TsTypes& types) {
  // The other branch is not instantiated for events of another origin, so their payload type is
  // not looked at here.
  if constexpr (E::origin != EventOrigin::Daemon) {
    return "";
  } else {
    const std::string name(E::name);
    // A hyphen is not allowed in a bare object key, so claude-text becomes 'claude-text' in
    // quotes.
    const std::string key = name.find('-') == std::string::npos ? name : "'" + name + "'";
    if constexpr (std::is_same_v<typename E::payload, Json>)
      return "  " + key + ": (raw) => raw";
    else
      return "  " + key + ": read" + ts_name<typename E::payload>(types);
  }
}

template <class... E>
std::vector<std::string> expected_reader_entries(std::tuple<E...>*) {
  // One TsTypes serves all events, and the braced list is evaluated left to right, so the entries
  // keep the table's order.
  TsTypes types;
  std::vector<std::string> out;
  for (std::string entry : {expected_reader_entry<E>(types)...})
    if (!entry.empty()) out.push_back(entry);
  return out;
}

TEST(CommandMap, EveryDaemonPayloadAndNoOtherHasItsReader) {
  const std::string map = typescript_event_map();
  const std::string open = "export const daemonPayloadReaders = {\n";
  const auto begin = map.find(open);
  const auto end = map.find("\n} satisfies", begin);
  // Both positions must be valid before the substr below, whose length is computed from them.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::vector<std::string> entries;
  std::istringstream block(map.substr(begin + open.size(), end - begin - open.size()));
  for (std::string line; std::getline(block, line);) {
    // Dropping the comma lets the last entry match whether or not it has one.
    if (line.ends_with(",")) line.pop_back();
    entries.push_back(line);
  }
  // The null pointer only carries the tuple type from which the events are deduced; it is not
  // dereferenced.
  const std::vector<std::string> expected = expected_reader_entries(static_cast<EventTable*>(nullptr));
  EXPECT_EQ(entries, expected);
  // Each reader named there is written, with the payload's interface as its type.
  constexpr std::string_view reader = ": read";
  for (const std::string& entry : expected) {
    const auto at = entry.find(reader);
    // Entries of the form "(raw) => raw" name no reader function, so there is nothing to look up.
    if (at == std::string::npos) continue;
    // What follows ": read" is the interface name: an entry ending in ": readFoo" gives Foo, and
    // the map must then contain "export function readFoo(raw: unknown): Foo {".
    const std::string name = entry.substr(at + reader.size());
    EXPECT_NE(map.find("export function read" + name + "(raw: unknown): " + name + " {\n"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tandrel
