// Writes the UI's TypeScript command map from the application's command table, its event map from
// the event table and its settings map from the settings table: to the three files named by the
// arguments, or all to standard output.
#include <fstream>
#include <iostream>

#include "app/commands.h"
#include "command/command.h"
#include "command/event_table.h"
#include "store/settings_keys.h"

namespace {
bool write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}
}  // namespace

int main(int argc, char** argv) {
  tandrel::CommandTable table;
  tandrel::register_all_commands(table);
  const std::string commands = tandrel::typescript_command_map(table);
  const std::string events = tandrel::typescript_event_map();
  const std::string settings = tandrel::setting::typescript_settings_map();
  if (argc < 4) {
    std::cout << commands << "\n" << events << "\n" << settings;
    return argc < 2 ? 0 : 1;
  }
  return write(argv[1], commands) && write(argv[2], events) && write(argv[3], settings) ? 0 : 1;
}
