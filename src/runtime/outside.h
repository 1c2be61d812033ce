#pragma once
// The outside services that blocking jobs wait on. Each has a share of the blocking pool of its
// own: one that hangs holds only its share, and a job for any other still gets a thread.
namespace tandrel {

enum class Outside {
  BridgeDaemon,   // the daemon that runs the agents: the chat and its settings
  KnowledgeBase,  // the MySQL knowledge base
  UpdateServer,   // the self-update's HTTPS server, and installing what it sent
  UpdateDownload,  // the self-update's downloads: long transfers that never hold the check's share
  Ide,            // the IDE extension's WebSocket
  Desktop,        // D-Bus calls and the desktop's programs
  Display,        // screenshots and the virtual X display
  Voice,          // speech recognition and synthesis
  Clipboard,      // the clipboard watcher's xclip
  Windows,        // a page of one of the application's own windows, loading
};

inline constexpr unsigned kOutsideServices = 10;
static_assert(static_cast<unsigned>(Outside::Windows) + 1 == kOutsideServices, "one share per service");

}  // namespace tandrel
