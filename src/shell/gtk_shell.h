#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: windows with web views on one shared,
// persistent web context, the application's URI scheme, the command bridge, event delivery,
// plugins (shell links, dialogs, global shortcut), tray, permission requests and WebDriver
// automation. GTK types stay in the implementation.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command/dispatcher.h"
#include "command/events.h"
#include "shell/config.h"
#include "shell/shell.h"

namespace tandrel {

class Runtime;

struct ShellHooks {
  // Routes an application command; false when the name is unknown (the shell rejects it).
  std::function<bool(CommandCall call, ReplyFn reply)> dispatch;
  // Runs once on the main thread when the loop is ready and the configured windows exist.
  // An error text stops start-up: written to stderr and shown in a message dialog, and once
  // that is closed the run ends with a failure status, without the exit handler.
  std::function<std::optional<std::string>(Shell& shell)> setup;
  // The exit event: runs once on the main thread when the event loop ends.
  std::function<void()> on_exit;
};

class GtkShell final : public Shell, public EventSink {
 public:
  // Throws std::runtime_error when the application cannot be built.
  GtkShell(ShellConfig config, Runtime& runtime, ShellHooks hooks);
  ~GtkShell() override;

  // GTK initialisation, the windows of the configuration, the setup hook, then the event loop.
  // Answers the loop's exit status; after a restart request it execs the executable anew.
  int run(int argc, char** argv);

  // Starts, on a thread of its own, what makes a later build_tray() fast (the indicator library,
  // the session bus). For an application that builds its tray in the setup step: call it before
  // the shell is built, so that the work runs while GTK starts and the windows are made.
  static void prepare_tray_async();

  // EventSink: from any thread; delivered on the main thread to every window.
  void emit(const std::string& event, std::string payload_json) override;

  // Shell
  const Icon* default_window_icon() const override;
  std::optional<std::string> build_tray(TrayOptions options) override;
  bool has_tray() const override;
  bool register_global_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) override;
  bool set_permission_handler(const std::string& label,
                              std::function<bool(PermissionKind kind, bool own_page)> decide) override;

  // WindowHost
  bool has_window(const std::string& label) override;
  void create_window(const WindowConfig& options) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  void on_window_destroyed(const std::string& label, std::function<void()> fn) override;
  bool wait_for_listener(const std::string& label, const std::string& event, int timeout_ms) override;
  void exit(int status) override;
  void restart() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel
