#pragma once
// The desktop integration's managed states.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

struct ClipboardWatcher {
  std::string last_content;
  bool running = false;
  // Time between two readings of the clipboard (shorter only in tests).
  std::chrono::milliseconds interval{2000};
};

namespace ide {
class RequestSender;
}

struct IdeConnector {
  std::uint16_t port = 7890;
  bool connected = false;
  std::optional<std::string> last_error;
  std::shared_ptr<ide::RequestSender> request_tx;
  // Which connection may still change `connected` and `last_error`: a connection that a newer
  // ide_connect or an ide_disconnect has replaced leaves them alone.
  std::uint64_t generation = 0;
  // How long ide_call waits for the IDE's answer (shorter only in tests).
  std::chrono::milliseconds reply_timeout{10000};
  // How long opening a connection (TCP and the WebSocket handshake) may take (shorter only in
  // tests): an IDE port that accepts but never answers must not hold a socket for good.
  std::chrono::milliseconds open_timeout{5000};
};

}  // namespace tandrel
