#pragma once
// The slash-command list: seven built-ins plus the user's Claude commands and skills.
#include <filesystem>
#include <string>
#include <vector>

#include "command/record.h"
#include "util/paths.h"

namespace tandrel {

struct SlashCommand {
  std::string name;
  std::string description;
  std::string category;  // "builtin", "custom" or "skill"
  std::string source;
};

constexpr auto describe(std::type_identity<SlashCommand>) {
  return record<SlashCommand>("SlashCommand", field("name", &SlashCommand::name),
                              field("description", &SlashCommand::description),
                              field("category", &SlashCommand::category), field("source", &SlashCommand::source));
}

// The user's commands and skills come from <home>/.claude (paths.home).
std::vector<SlashCommand> list_slash_commands(const Paths& paths);
std::string read_command_description(const std::filesystem::path& file);
// Category rank, then name byte for byte.
bool slash_command_is_less(const SlashCommand& a, const SlashCommand& b);

}  // namespace tandrel
