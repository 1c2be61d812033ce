// The application's fixed configuration: names, the main window, the icon decoded at build time,
// the embedded UI and the capability table.
#include "app/app_context.h"
#include "util/identity.h"

#include <initializer_list>

#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/embedded_assets.h"

namespace tandrel {

namespace {

struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The default sets of the core groups: reading state, plus the event operations.
// clang-format off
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
// clang-format on

// The single permissions granted on top of the defaults.
const Group kExtraGrants[] = {
    {"webview", {"create_webview_window"}},
    {"window", {"close", "hide", "show", "set_focus"}},
    {"dialog", {"open"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
};

constexpr std::string_view kWindows[] = {kMainWindow, kPresentationWindow, kChatWindow};

}  // namespace

ApplicationConfig::ApplicationConfig() {
  product_name = "Tandrel";
  version = "0.1.0";
  identifier = kAppIdentifier;
  package_name = "tandrel";
  description = "Native Desktop-App für Claude Code";
  scheme = "tandrel";
}

const AllowedCommands& app_capabilities() {
  static const AllowedCommands table = [] {
    AllowedCommands t;
    for (const auto& g : kCoreDefaults) t.grant(g.name, g.operations, kWindows);
    for (const auto& g : kExtraGrants) t.grant(g.name, g.operations, kWindows);
    return t;
  }();
  return table;
}

ApplicationConfig generate_context() {
  ApplicationConfig c;

  WindowConfig main;
  main.label = kMainWindow;
  main.url_path = "/";
  main.title = "Tandrel";
  main.width = 1400;
  main.height = 900;
  main.min_width = 800;
  main.min_height = 600;
  main.centered = true;
  main.resizable = true;
  main.visible = true;
  main.focused = true;
  main.decorations = true;
  main.always_on_top = false;
  c.windows.push_back(std::move(main));
  c.automation_window = kMainWindow;

  // Decoded from icons/32x32.png at build time.
  const auto icon = embedded_ui::window_icon();
  c.default_window_icon.width = icon.width;
  c.default_window_icon.height = icon.height;
  c.default_window_icon.rgba = embedded_ui::blob() + icon.offset;
  c.default_window_icon.size = icon.size;

  // Links to web, mail and telephone addresses open in the desktop's default handler.
  c.plugin_settings["shell"] = R"({"open":true})";

  c.assets = &AssetTable::embedded();
  c.capabilities = &app_capabilities();
  return c;
}

}  // namespace tandrel
