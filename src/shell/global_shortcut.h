#pragma once
// Global keyboard shortcuts on X11: a key grab on the root window for each shortcut.
#include <functional>
#include <memory>
#include <string>

namespace tandrel {

class GlobalShortcuts {
 public:
  GlobalShortcuts();
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Main thread. False when the text is unreadable, the display is not X11 or the grab is
  // refused (another program holds it). `handler` gets true on press, false on release.
  bool add(const std::string& accelerator, std::function<void(bool pressed)> handler);
  bool is_registered(const std::string& accelerator) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// "Super+C" → X modifier mask and key symbol name; false when unreadable.
bool parse_accelerator(const std::string& text, unsigned& modifiers, std::string& key);

}  // namespace tandrel
