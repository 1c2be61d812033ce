#pragma once
// What the application asks of the desktop shell, free of GTK types so that the core and the
// subsystems compile and test without a display. The GTK implementation is GtkShell.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/window_host.h"

namespace tandrel {

// An RGBA image (8 bits per channel, rows top to bottom).
struct Icon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;
  std::size_t size = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  Icon icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  // A click on the icon: left button released only reaches this handler.
  std::function<void()> on_left_click;
};

// Kinds of web-view permission requests, as the application decides on them.
enum class PermissionKind { AudioCapture, VideoCapture, MediaDeviceInfo, Other };

class Shell : public WindowHost {
 public:
  virtual const Icon* default_window_icon() const = 0;
  // Builds the tray icon; the error text when it cannot be built. A desktop without the tray
  // library is not an error: nothing is built, and has_tray() stays false.
  virtual std::optional<std::string> build_tray(TrayOptions options) = 0;
  virtual bool has_tray() const = 0;
  // Registers a global shortcut ("Super+C"); false when the text is unreadable or the grab refused.
  virtual bool register_global_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) = 0;
  // Connects `decide` to the permission requests of the window's web view; false when there is
  // no such window. `decide` answers grant (true) or deny (false) and runs on the main thread;
  // `own_page` is true only for a request of a main-frame page served by the application's scheme.
  virtual bool set_permission_handler(const std::string& label,
                                      std::function<bool(PermissionKind kind, bool own_page)> decide) = 0;
};

}  // namespace tandrel
