#pragma once
// Finding, starting and connecting to the bridge daemon (start_bridge itself is in bridge.h).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/state.h"

namespace tandrel {

struct AppContext;
struct Paths;

inline constexpr const char* kDaemonScriptName = "zavora-daraza.js";

// One start at a time: overlapping starts (the warm start and a command's start, or a reader's
// reconnect) never find, start or connect two daemons or two readers.
std::mutex& bridge_start_mutex();

// A new id for a stored link, so that a reader can tell its own link from a newer one.
std::uint64_t next_link_id();

// Stores `c` as the link (under the ClaudeState lock); the old link is released.
void store_connection(AppContext& app, BridgeConnection c);

// The four places the script is looked for, in order.
std::vector<std::filesystem::path> script_candidates(const Paths& paths);

// The first candidate that exists and may be run (unsafe ones are skipped with a log line);
// `searched` receives all four candidates.
std::optional<std::filesystem::path> find_daemon_script(const Paths& paths, std::vector<std::filesystem::path>& searched);

// The node process's working folder: the folder that holds the script's folder ("." when none).
std::filesystem::path bridge_workdir(const std::filesystem::path& script);

// A candidate may be run: owned by the current user or root and not writable by others, and the
// same for its folder.
bool script_location_is_safe(const std::filesystem::path& script);

// Connects to the daemon socket (only a socket of the current user, served by a process of the
// current user), stores the link and starts its reader. Throws CommandError.
void connect_bridge_socket(AppContext& app, std::optional<std::uint32_t> daemon_pid);

enum class ReconnectOutcome { Connected, AlreadyConnected, Failed };
// A reader's reconnect attempt, serialised with start_bridge; a link stored meanwhile by
// someone else is left alone. `error` receives the failure text.
ReconnectOutcome reconnect_bridge_socket(AppContext& app, std::optional<std::uint32_t> daemon_pid,
                                         std::string& error);

}  // namespace tandrel
