#pragma once
// Which windows may call which of the shell's built-in operations ("plugin:group|op").
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class AllowedCommands {
 public:
  // The application's one capability: windows "main", "presentation", "chat-detached".
  static const AllowedCommands& app();

  // Nothing passes for a page that is not one of the application's own. From those, application
  // commands (no "plugin:" prefix) pass in every window; a built-in operation passes when a grant
  // for it matches the window label.
  bool allows(std::string_view operation, std::string_view window_label, bool own_origin) const;

  // The granted operation names, sorted.
  std::vector<std::string> operations() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> grants_;  // operation → window labels
};

}  // namespace tandrel
