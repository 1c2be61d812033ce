#pragma once
// Installing a verified download in place of the running executable, then restarting.
#include <string>

#include "util/paths.h"
#include "util/shared.h"

namespace tandrel {

class EventSink;
class WindowHost;
struct UpdateState;

// Installs the file the last download verified over the AppImage or the Nix wrapper's executable
// and restarts; answers only by throwing CommandError, with the installation unchanged.
void apply_update(const Paths& paths, Shared<UpdateState>& state, EventSink& events, WindowHost* windows,
                  std::string update_path);

}  // namespace tandrel
