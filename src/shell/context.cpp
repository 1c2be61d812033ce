// The generated application context: the fixed configuration of the application, the embedded
// UI and the capability table.
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/config.h"
#include "shell/embedded_assets.h"

namespace tandrel {

GeneratedContext generate_context() {
  GeneratedContext ctx;
  ApplicationConfig& c = ctx.config;

  WindowConfig main;
  main.label = "main";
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

  // Decoded from icons/32x32.png at build time.
  const auto icon = embedded_ui::window_icon();
  c.default_window_icon.width = icon.width;
  c.default_window_icon.height = icon.height;
  c.default_window_icon.rgba = embedded_ui::blob() + icon.offset;
  c.default_window_icon.size = icon.size;

  // Links to web, mail and telephone addresses open in the desktop's default handler.
  c.plugin_settings["shell"] = R"({"open":true})";

  ctx.assets = &AssetTable::embedded();
  ctx.capabilities = &AllowedCommands::app();
  return ctx;
}

}  // namespace tandrel
