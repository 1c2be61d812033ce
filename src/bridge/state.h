#pragma once
// The bridge state: the daemon connection, the request counter and the running agents.
#include <cstdint>

namespace tandrel {

struct ClaudeState {
  // The next request carries "req-" followed by ++request_counter.
  std::uint64_t request_counter = 0;
};

}  // namespace tandrel
