#pragma once
#include <chrono>
#include <string>

#include "bridge/state.h"

namespace tandrel {
struct AppContext;

// Finds or starts the bridge daemon and connects to it (or runs the script as a child).
// Throws CommandError with the start error. Calls are serialised: a second caller waits for the
// first and then finds the link in place.
void start_bridge(AppContext& app);

// Starts the bridge when no link is stored and then waits the `settle` of the bridge's timings
// before the caller's request.
void ensure_bridge(AppContext& app, std::chrono::milliseconds BridgeTimings::*settle);

}  // namespace tandrel
