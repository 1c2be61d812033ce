#pragma once
// Writing requests to the daemon: one numbered, compact JSON object per line.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct AppContext;
struct ClaudeState;

// How long one request line may take to leave before the daemon counts as not reading.
inline constexpr std::chrono::seconds kBridgeWriteTimeout{5};

// Writes `line` and a line feed to the current connection (the caller holds the ClaudeState
// lock). Throws CommandError: "Bridge nicht verbunden", or the system's error text.
void write_bridge_line(ClaudeState& state, std::string_view line);

// Under one hold of the ClaudeState lock: raises the counter, builds the line for the new id
// with `build` and writes it. Answers the id; throws CommandError when the write fails.
std::string send_request(AppContext& app, const std::function<std::string(const std::string& id)>& build);

// The requests "message", "set-mode", "set-model", "set-context", "stop" and any other command
// that carries its text in `message`. `context` and `resume_session_id` go with "message" only.
std::string send_bridge_command(AppContext& app, std::string_view command, std::string_view message,
                                const std::optional<std::string>& context = std::nullopt,
                                const std::optional<std::string>& resume_session_id = std::nullopt);

// True when no link is stored (the lock is held only for the test).
bool bridge_disconnected(AppContext& app);

}  // namespace tandrel
