// Writes the UI's TypeScript command map from the application's command table and its event map
// from the event table: to the two files named by the arguments, or both to standard output.
#include <fstream>
#include <iostream>

#include "app/commands.h"
#include "command/command.h"
#include "command/event_table.h"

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
  if (argc < 3) {
    std::cout << commands << "\n" << events;
    return argc < 2 ? 0 : 1;
  }
  return write(argv[1], commands) && write(argv[2], events) ? 0 : 1;
}
