#pragma once
// The tray icon through libayatana-appindicator3 (or libappindicator3), loaded at run time.
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace tandrel {

class Tray {
 public:
  // Builds the icon and its menu into `out` (main thread). A missing library or a desktop
  // without a tray is not an error: a warning is printed, `out` stays empty and nullopt is
  // answered. An error text only when building the menu or the icon fails.
  static std::optional<std::string> build(TrayOptions options, const std::string& identifier,
                                          std::unique_ptr<Tray>& out);
  // The slow part of building, done ahead on any thread: loading the indicator library and
  // connecting to the session bus (the indicator talks to the tray host over it). Both stay
  // loaded and open for the run; build() then finds them ready. Failures are left to build().
  static void prepare();
  ~Tray();

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tandrel
