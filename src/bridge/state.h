#pragma once
// What the bridge holds: the running agents, the answer in progress, its waits and its link.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command/record.h"
#include "util/unique_fd.h"

namespace tandrel {

// One agent the daemon reported as running.
struct AgentInfo {
  std::string id;
  std::string agent_type;
  std::string status;
  std::string task;
  std::uint32_t tool_calls = 0;
};

constexpr auto describe(std::type_identity<AgentInfo>) {
  return record<AgentInfo>("AgentInfo", field("id", &AgentInfo::id), field("agent_type", &AgentInfo::agent_type),
                           field("status", &AgentInfo::status), field("task", &AgentInfo::task),
                           field("tool_calls", &AgentInfo::tool_calls));
}

// The answer the daemon is producing for a chat question. The daemon's events do not say which
// question they answer, so there is one at a time: every event until its end belongs to it, and
// it is stored in the session it was asked in when it ends, whichever page is there to see it.
struct RunningAnswer {
  std::optional<std::string> session_id;
  std::string text;
  std::string question_id;  // the user message it answers; empty for a question without one
  std::string answer_id;    // the assistant message it becomes
  std::string started_at;   // the assistant message's time stamp
  std::optional<std::string> agent_id;
  std::optional<std::string> model;
  bool agent_seen = false;   // an agent started for it: an "all-stopped" from now on is its own
  bool result_seen = false;  // its result came
  std::uint64_t serial = 0;  // tells a wait for this answer apart from a wait for a later one
};

constexpr auto describe(std::type_identity<RunningAnswer>) {
  return record<RunningAnswer>("RunningAnswer", field("session_id", &RunningAnswer::session_id),
                               field("text", &RunningAnswer::text), field("question_id", &RunningAnswer::question_id),
                               field("answer_id", &RunningAnswer::answer_id));
}

// The bridge's fixed waits. The defaults are the production values; tests shorten them.
struct BridgeTimings {
  // The n-th reconnect attempt after a lost link first waits n steps.
  std::chrono::milliseconds reconnect_step{1000};
  // A newly started daemon's socket is looked for `socket_looks` times, one `socket_look` apart.
  int socket_looks = 20;
  std::chrono::milliseconds socket_look{100};
  // After ending a daemon that did not answer, before starting a new one.
  std::chrono::milliseconds restart_pause{500};
  // After a start, before the first request: a message, the model or the mode...
  std::chrono::milliseconds request_settle{200};
  // ...or the sticky context and a local query.
  std::chrono::milliseconds context_settle{500};
  // Between two messages of a queue flush.
  std::chrono::milliseconds queue_pacing{500};
  // After the last agent of an answer stopped without its result: how long the result may still
  // come before the answer ends without it.
  std::chrono::milliseconds result_wait{3000};
  // The longest wait for a daemon to take a connection (its backlog full: it stopped accepting).
  std::chrono::milliseconds connect_limit{2000};
  // How long one request line may take to leave before the daemon counts as not reading.
  std::chrono::milliseconds write_deadline{5000};
};

// No link: every write fails.
struct Disconnected {};

// Link to the daemon over its socket. `stream` is only written to; the socket's reader owns a
// duplicate of the same socket.
struct UdsConnection {
  std::optional<std::uint32_t> daemon_pid;  // the process that serves the socket
  UniqueFd stream;
  std::uint64_t link_id = 0;  // tells the reader of this link apart from readers of newer links
};

// Child mode: the node child driven over its standard streams. Dropping it closes the child's
// input; the child is neither killed nor waited for here.
struct StdioConnection {
  pid_t child = -1;
  UniqueFd stdin_pipe;
  std::uint64_t link_id = 0;
  // A write that gave up part-way left a line without its end in the child's input; the next
  // request ends it first, so that only the cut one is lost, not the next one too.
  bool line_open = false;
  // The child's output has ended: it answers nothing more, though the link stays stored.
  bool output_ended = false;
};

using BridgeConnection = std::variant<Disconnected, UdsConnection, StdioConnection>;

// What changes with the link: the link and the ids it hands out (bridge.cpp).
struct LinkState {
  BridgeConnection connection;
  // The next request carries "req-" followed by ++request_counter.
  std::uint64_t request_counter = 0;
  // The id of the last link stored: a reader tells its own link from a newer one by it.
  std::uint64_t link_counter = 0;
};

// What changes with the answer: the answer in progress and the agents the daemon runs
// (conversation.cpp).
struct AnswerState {
  std::vector<AgentInfo> agents;
  // From the send of a chat message until its answer ends (result, all-stopped, stop, or the
  // daemon's loss).
  std::optional<RunningAnswer> running;
  // Raised for each answer begun.
  std::uint64_t serial = 0;
  // The last answer ended before its "all-stopped": when that comes before anything of the next
  // answer, it is the last one's.
  bool all_stopped_owed = false;
};

// The link as get_bridge_status reports it.
struct BridgeStatus {
  bool connected = false;
  std::string mode;
  std::optional<std::uint32_t> daemon_pid;
  std::string socket_path;
};

constexpr auto describe(std::type_identity<BridgeStatus>) {
  return record<BridgeStatus>("BridgeStatus", field("connected", &BridgeStatus::connected),
                              field("mode", &BridgeStatus::mode), field("daemon_pid", &BridgeStatus::daemon_pid),
                              field("socket_path", &BridgeStatus::socket_path));
}

}  // namespace tandrel
