#pragma once
// What commands and subsystems ask of the desktop's windows, free of GTK types so that they
// compile and test without a display. The shell implements it.
#include <functional>
#include <string>

namespace tandrel {

struct WindowConfig {
  std::string label;
  std::string url_path = "/";  // page path on the application's own scheme
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool always_on_top = false;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // All window operations are safe from any thread: they run on the main thread.
  virtual bool has_window(const std::string& label) = 0;
  virtual void create_window(const WindowConfig& options) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;
  // Calls `fn` once on the main thread when the window goes (closed in code or by the window
  // manager). Nothing happens when there is no such window.
  virtual void on_window_destroyed(const std::string& label, std::function<void()> fn) { (void)label, (void)fn; }
  // Waits until the page of window `label` subscribes to `event`, at most `timeout_ms`; false when
  // that did not happen (or the host cannot tell).
  virtual bool wait_for_listener(const std::string& label, const std::string& event, int timeout_ms) {
    (void)label, (void)event, (void)timeout_ms;
    return false;
  }
  // Ends the event loop with `status`; the exit handler runs.
  virtual void exit(int status) = 0;
  // Ends the event loop like exit(0), then starts the executable anew.
  virtual void restart() = 0;
};

}  // namespace tandrel
