// The application's one capability: which built-in operations the three windows may call.
#include "shell/capabilities.h"

#include <algorithm>
#include <initializer_list>

namespace tandrel {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The default sets of the core groups: reading state, plus the event operations.
const Group kCoreDefaults[] = {
    {"app", {"version", "name", "identifier"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "is_checked", "set_checked", "set_icon"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "title", "current_monitor",
      "primary_monitor", "available_monitors", "theme"}},
};

// The single permissions granted on top of the defaults.
const Group kExtraGrants[] = {
    {"webview", {"create_webview_window"}},
    {"window", {"close", "hide", "show", "set_focus"}},
    {"dialog", {"open"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
};

const std::initializer_list<std::string_view> kWindows = {"main", "presentation", "chat-detached"};

}  // namespace

const AllowedCommands& AllowedCommands::app() {
  static const AllowedCommands table = [] {
    AllowedCommands t;
    auto grant = [&](const Group& g) {
      for (auto op : g.operations) {
        auto& labels = t.grants_[std::string(kPluginPrefix) + std::string(g.name) + "|" + std::string(op)];
        for (auto w : kWindows)
          if (std::find(labels.begin(), labels.end(), w) == labels.end()) labels.emplace_back(w);
      }
    };
    for (const auto& g : kCoreDefaults) grant(g);
    for (const auto& g : kExtraGrants) grant(g);
    return t;
  }();
  return table;
}

bool AllowedCommands::allows(std::string_view operation, std::string_view window_label, bool own_origin) const {
  // Only the application's own pages reach the backend at all: a page from elsewhere that ended
  // up in a window must not run commands in the user's name.
  if (!own_origin) return false;
  if (operation.substr(0, kPluginPrefix.size()) != kPluginPrefix) return true;
  auto it = grants_.find(operation);
  if (it == grants_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), window_label) != it->second.end();
}

std::vector<std::string> AllowedCommands::operations() const {
  std::vector<std::string> out;
  out.reserve(grants_.size());
  for (const auto& [op, labels] : grants_) out.push_back(op);
  return out;
}

}  // namespace tandrel
