#pragma once
// The desktop integration's managed states.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/records.h"

namespace tandrel {

class WatchedChild;

struct ClipboardWatcher {
  std::string last_content;
  bool running = false;
  // Which polling loop may go on: each start begins a new one, so a loop that a stop and a new
  // start overtook between two of its readings ends instead of polling beside the new one.
  std::uint64_t generation = 0;
  // Time between two readings of the clipboard (shorter only in tests).
  std::chrono::milliseconds interval{2000};
  // How long one xclip may take before it is ended (shorter only in tests).
  std::chrono::milliseconds read_limit{5000};
};

// The one virtual X server the application started.
struct XvfbDisplay {
  XvfbState state;
  std::shared_ptr<WatchedChild> server;  // the process of `state.pid`
  // A new server still alive after this long counts as started even before it serves its display.
  std::chrono::milliseconds ready_wait{3000};
  // How long a stop waits for its server to end after the termination signal before it kills it.
  std::chrono::milliseconds end_wait{5000};
};

// How long the desktop commands wait for their outside programs before ending them. The
// defaults are the production values; tests shorten them.
struct ProgramLimits {
  std::chrono::milliseconds lookup{5000};  // `which` and `kill`
  // dbus-send, notify-send and loginctl: a little past D-Bus's own 25 s reply timeout, so that
  // their own message wins whenever they can still give one.
  std::chrono::milliseconds dbus{30000};
  std::chrono::milliseconds screenshot{30000};         // a tool taking the screen or a virtual display
  std::chrono::milliseconds region_selection{180000};  // a tool waiting for the user to mark a region
  std::chrono::milliseconds conversion{120000};        // ffmpeg turning a clip into WAV
  std::chrono::milliseconds transcription{600000};     // whisper-cli
  std::chrono::milliseconds speech{300000};            // piper
  std::chrono::milliseconds probe{10000};              // the speech programs' "--help"
};

// What the presentation window must still be told when it opens: a plan's clear that came while
// no window existed marks where its deck begins, so the deck opens on its first slide.
struct PresentationDeck {
  bool cleared_without_window = false;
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
