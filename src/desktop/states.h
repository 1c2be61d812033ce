#pragma once
// The desktop integration's managed states.
#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct ClipboardWatcher {
  std::string last_content;
  bool running = false;
};

struct IdeConnector {
  std::uint16_t port = 7890;
  bool connected = false;
  std::optional<std::string> last_error;
};

}  // namespace tandrel
