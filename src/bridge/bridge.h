#pragma once
// The bridge to the daemon as one object: the link (socket or child) and its reader threads,
// the reconnect policy, the request counter, the running agents, the answer in progress and
// every wait. What never changes after construction (paths, sink, timings, threads) is read
// without any lock. What changes is kept in two locked parts, each changed in one file: the link
// (`link`, bridge.cpp) and the answer (`answer`, conversation.cpp). Each lock is held for one
// short step, never together with the other, and never while waiting on the daemon (starting it,
// looking for its socket, connecting, pausing between reconnect attempts); only a request's write
// holds the link's lock, within the write deadline.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/reader.h"
#include "bridge/state.h"
#include "bridge/threads.h"
#include "bridge/wire.h"
#include "util/paths.h"
#include "util/shared.h"

namespace tandrel {

class Database;
struct KnowledgeBase;

struct Bridge final : DaemonListener {
  // `paths` and `events` outlive the bridge and its threads.
  Bridge(const Paths& paths, EventSink& events, SharedPtr<KnowledgeBase> knowledge, SharedPtr<Database> store = nullptr,
         BridgeTimings timings = {})
      : DaemonListener(events),
        paths(paths),
        timings(timings),
        knowledge(std::move(knowledge)),
        store(std::move(store)) {}

  // Where the daemon and its script are.
  const Paths& paths;
  const BridgeTimings timings;
  // The readers, loggers and reapers of its links.
  const BridgeThreads threads;
  // The knowledge base that the hints of a message come from; never null.
  const SharedPtr<KnowledgeBase> knowledge;
  // Where results are counted and the agent mode is read from; none until the store is open.
  std::atomic<SharedPtr<Database>> store;
  // One start at a time: overlapping starts (the warm start and a command's, or a reader's
  // reconnect) never find, start or connect two daemons or two readers.
  std::mutex start_mutex;
  // One question at a time leaves or joins the waiting list (conversation.cpp).
  std::mutex ask_mutex;

  Shared<LinkState> link;
  Shared<AnswerState> answer;

  // What the daemon's messages do (the reader's thread): the ready in bridge.cpp, the rest in
  // conversation.cpp.
  void daemon_ready() override;
  void answer_text(const std::string& text) override;
  bool answer_result(const std::optional<ResultStats>& stats, std::string_view payload) override;
  void end_with_result() override;
  void agent_started(AgentInfo agent) override;
  void agent_stopped(const std::string& id) override;
  void all_stopped() override;
  void session_reset() override;
};

// Finds or starts the bridge daemon and connects to it (or runs the script as a child).
// Throws CommandError with the start error. Calls are serialised: a second caller waits for the
// first and then finds the link in place.
void start_bridge(Bridge& bridge);

// Starts the bridge when no link is stored and then waits the `settle` of the bridge's timings
// before the caller's request.
void ensure_bridge(Bridge& bridge, std::chrono::milliseconds BridgeTimings::* settle);

// Connects to the daemon socket (only a socket of the current user, served by a process of the
// current user), stores the link with the process that serves it and starts its reader, which
// reconnects when the link is lost. Throws CommandError.
void connect_bridge_socket(Bridge& bridge);

// Drops the link and ends the answer in progress as lost; the old link is closed outside the lock.
void drop_bridge_link(Bridge& bridge);

// True when no link is stored.
bool bridge_disconnected(Bridge& bridge);

// How the link runs: over the socket with the daemon's pid, as a child (not connected once its
// output has ended), or not at all.
BridgeStatus bridge_status(Bridge& bridge);

// Under one hold of the link's lock: raises the counter, builds the line for the new id with
// `build` and writes it within the write deadline. Answers the id; throws CommandError when the
// write fails.
std::string send_request(Bridge& bridge, const std::function<std::string(const std::string& id)>& build);

// Sends one request under a new id (send_request); answers the id.
template <class Request>
std::string send_daemon_request(Bridge& bridge, const Request& r) {
  return send_request(bridge, [&](const std::string& id) { return request_line(r, id); });
}

}  // namespace tandrel
