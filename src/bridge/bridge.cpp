#include "bridge/bridge.h"

#include "core/command.h"

namespace tandrel {

void start_bridge(AppContext&) { throw CommandError("Bridge-Skript zavora-daraza.js nicht gefunden"); }

}  // namespace tandrel
