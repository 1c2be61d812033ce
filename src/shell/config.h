#pragma once
// The generated application context: configuration, capability table and embedded assets.
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tandrel {

class AssetTable;
class AllowedCommands;

struct ApplicationConfig {
  std::string product_name = "Tandrel";
  std::string version = "0.1.0";
  std::string identifier = "de.quellnor.tandrel";
  std::string package_name = "tandrel";
  std::string description = "Native Desktop-App für Claude Code";
  // The application's own URI scheme; pages are served as "<scheme>://localhost/<path>".
  std::string scheme = "tandrel";
  std::vector<WindowConfig> windows;  // created in order when the event loop starts
  Icon default_window_icon;            // a missing icon has width 0
  // Plugin settings by plugin name, as JSON text ("shell" → {"open":true}).
  std::map<std::string, std::string> plugin_settings;
};

struct GeneratedContext {
  ApplicationConfig config;
  const AssetTable* assets = nullptr;
  const AllowedCommands* capabilities = nullptr;
};

// Builds the context (runs on a thread of its own with an 8 MiB stack at start-up).
GeneratedContext generate_context();

}  // namespace tandrel
