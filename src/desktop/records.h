/*
 * Defines plain value records and pairs each with a describe overload that ties outward field
 * names to member pointers. The std::type_identity parameter selects the overload by type, without
 * needing an object of the record. A new member has to be added to its describe as well, or the
 * description lacks it.
 */
#pragma once
// Records the desktop commands answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/record.h"

namespace tandrel {

struct ProgramResult {
  bool success = false;
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

// `stdout` and `stderr` are macros in <cstdio>, so the members bear a suffix while the outward
// names, being strings, do not.
constexpr auto describe(std::type_identity<ProgramResult>) {
  return record<ProgramResult>("ProgramResult", field("success", &ProgramResult::success),
                               field("stdout", &ProgramResult::stdout_text),
                               field("stderr", &ProgramResult::stderr_text),
                               field("exit_code", &ProgramResult::exit_code));
}

struct DesktopAction {
  std::string id;
  std::string name;
  std::string icon;
  std::string category;
  std::string description;
};

constexpr auto describe(std::type_identity<DesktopAction>) {
  return record<DesktopAction>("DesktopAction", field("id", &DesktopAction::id), field("name", &DesktopAction::name),
                               field("icon", &DesktopAction::icon), field("category", &DesktopAction::category),
                               field("description", &DesktopAction::description));
}

// A pid is present while `running` is true; taking the server out resets both together. Display
// number and resolution keep their last values after a stop, and their defaults equal those
// xvfb_start falls back to.
struct XvfbState {
  bool running = false;
  std::uint16_t display_num = 1;
  std::optional<std::uint32_t> pid;
  std::string resolution = "1920x1080x24";
};

constexpr auto describe(std::type_identity<XvfbState>) {
  return record<XvfbState>("XvfbState", field("running", &XvfbState::running),
                           field("display_num", &XvfbState::display_num), field("pid", &XvfbState::pid),
                           field("resolution", &XvfbState::resolution));
}

struct PlaywrightInfo {
  bool available = false;
  std::string hint;
};

constexpr auto describe(std::type_identity<PlaywrightInfo>) {
  return record<PlaywrightInfo>("PlaywrightInfo", field("available", &PlaywrightInfo::available),
                                field("hint", &PlaywrightInfo::hint));
}

// The bus names of a ListNames reply: sorted by bytes, without duplicates and unique names.
std::vector<std::string> parse_list_names_reply(std::string_view reply);

}  // namespace tandrel
