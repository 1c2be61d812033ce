#pragma once
// The application's product settings: its names, the windows and their sizes, the window icon,
// the plugin settings and which windows may call which built-in operations. The shell is built
// from them (ShellConfig); the setup step reads the identifier.
#include <string>
#include <string_view>

#include "command/window_labels.h"
#include "shell/config.h"

namespace tandrel {

struct ApplicationConfig : ShellConfig {
  std::string package_name;
  std::string description;
  // The product's names, version and scheme; no windows, icon or tables yet.
  ApplicationConfig();
};

// The whole configuration (runs on a thread of its own with an 8 MiB stack at start-up).
ApplicationConfig generate_context();

// The application's one capability: the built-in operations its three windows may call.
const AllowedCommands& app_capabilities();

}  // namespace tandrel
