#pragma once
// What the shell is built from, as plain data: the application decides every value (src/app).
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tandrel {

class AssetTable;
class AllowedCommands;

struct ShellConfig {
  std::string product_name;  // the web context's application name, native dialog titles
  std::string version;       // "major.minor.micro"
  std::string identifier;    // names the data and cache folders and the tray icon
  // The application's own URI scheme; pages are served as "<scheme>://localhost/<path>".
  std::string scheme;
  std::vector<WindowConfig> windows;  // created in order when the event loop starts
  std::string automation_window;      // the label of the window a WebDriver session drives
  Icon default_window_icon;            // a missing icon has width 0
  // Plugin settings by plugin name, as JSON text ("shell" → {"open":true}).
  std::map<std::string, std::string> plugin_settings;
  const AssetTable* assets = nullptr;              // the pages of the scheme; none: the embedded table
  const AllowedCommands* capabilities = nullptr;  // none: no built-in operation is allowed
};

}  // namespace tandrel
