// Writes the UI's TypeScript command map from the application's command table: to the file
// named by the argument, or to standard output.
#include <fstream>
#include <iostream>

#include "app/commands.h"
#include "command/command.h"

int main(int argc, char** argv) {
  tandrel::CommandTable table;
  tandrel::register_all_commands(table);
  const std::string text = tandrel::typescript_command_map(table);
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
