#pragma once
// Which windows may call which of the shell's built-in operations ("plugin:group|op"). The
// application fills the table (src/app); an empty table allows none of them.
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class AllowedCommands {
 public:
  // Allows "plugin:<group>|<op>" for each of `operations` in the windows labelled `windows`.
  void grant(std::string_view group, std::initializer_list<std::string_view> operations,
             std::span<const std::string_view> windows);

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
