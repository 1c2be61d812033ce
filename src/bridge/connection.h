#pragma once
// Finding the bridge daemon's script and opening a connection to the daemon's socket. The link
// itself belongs to the Bridge (bridge.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "util/unique_fd.h"

namespace tandrel {

struct Paths;

inline constexpr const char* kDaemonScriptName = "zavora-daraza.js";

// The four places the script is looked for, in order.
std::vector<std::filesystem::path> script_candidates(const Paths& paths);

// The first candidate that exists and may be run (unsafe ones are skipped with a log line);
// `searched` receives all four candidates.
std::optional<std::filesystem::path> find_daemon_script(const Paths& paths,
                                                        std::vector<std::filesystem::path>& searched);

// The node process's working folder: the folder that holds the script's folder ("." when none).
std::filesystem::path bridge_workdir(const std::filesystem::path& script);

// A candidate may be run: owned by the current user or root and not writable by others, and the
// same for its folder.
bool script_location_is_safe(const std::filesystem::path& script);

// An open connection to the daemon: `stream` to write to, `reader` a duplicate of the same
// socket for the reader thread, `peer_pid` the process that serves it (whoever took the socket
// path, not necessarily the daemon of the pid file).
struct DaemonSocket {
  UniqueFd stream;
  UniqueFd reader;
  std::optional<std::uint32_t> peer_pid;  // none when the system cannot tell
};

// Connects to the socket at `path`: only a socket of the current user, served by a process of the
// current user; a daemon that does not take the connection within `limit` fails it. Throws
// CommandError with the "UDS-Verbindung fehlgeschlagen" text.
DaemonSocket open_daemon_socket(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace tandrel
