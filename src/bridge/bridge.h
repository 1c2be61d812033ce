#pragma once
#include <string>

namespace tandrel {
struct AppContext;

// Finds or starts the bridge daemon and connects to it. Throws CommandError with the start error.
void start_bridge(AppContext& app);

}  // namespace tandrel
