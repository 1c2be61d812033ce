#pragma once
// The bridge to the daemon as one object: the link (socket or child) and its reader threads,
// the reconnect policy, the request counter, the running agents, the answer in progress and
// every wait. It is a managed state: its fields are locked for one short step at a time, and the
// operations below never hold that lock while they wait on the daemon (starting it, looking for
// its socket, connecting, pausing between reconnect attempts).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/state.h"
#include "bridge/threads.h"
#include "bridge/wire.h"
#include "util/paths.h"
#include "util/shared.h"

namespace tandrel {

class Database;
class EventSink;
struct KnowledgeBase;

struct Bridge {
  // `paths` and `events` outlive the bridge and its threads.
  Bridge(const Paths& paths, EventSink& events, SharedPtr<KnowledgeBase> knowledge, SharedPtr<Database> store = nullptr)
      : paths(paths), events(events), knowledge(std::move(knowledge)), store(std::move(store)) {}

  // Fixed for the bridge's life, so read without the lock: where the daemon and its script are,
  // where the daemon's events go, and the knowledge base that the hints of a message come from.
  const Paths& paths;
  EventSink& events;
  const SharedPtr<KnowledgeBase> knowledge;  // never null
  // Where results are counted and the agent mode is read from; none until the store is open.
  SharedPtr<Database> store;

  BridgeConnection connection;
  // The next request carries "req-" followed by ++request_counter.
  std::uint64_t request_counter = 0;
  // The id of the last link stored: a reader tells its own link from a newer one by it.
  std::uint64_t link_counter = 0;
  std::vector<AgentInfo> agents;
  // From the send of a chat message until its answer ends (result, all-stopped, stop, or the
  // daemon's loss).
  std::optional<RunningAnswer> answer;
  // Raised for each answer begun.
  std::uint64_t answer_serial = 0;
  // The last answer ended before its "all-stopped": when that comes before anything of the next
  // answer, it is the last one's.
  bool all_stopped_owed = false;
  BridgeTimings timings;
  // The readers, loggers and reapers of its links (a handle: taken under the lock, used without).
  BridgeThreads threads;
  // One start at a time: overlapping starts (the warm start and a command's, or a reader's
  // reconnect) never find, start or connect two daemons or two readers. Held without the lock.
  std::mutex start_mutex;
  // One question at a time leaves or joins the waiting list (conversation.cpp). Held without the lock.
  std::mutex ask_mutex;

  bool connected() const { return !std::holds_alternative<Disconnected>(connection); }
};

// Finds or starts the bridge daemon and connects to it (or runs the script as a child).
// Throws CommandError with the start error. Calls are serialised: a second caller waits for the
// first and then finds the link in place.
void start_bridge(Shared<Bridge>& bridge);

// Starts the bridge when no link is stored and then waits the `settle` of the bridge's timings
// before the caller's request.
void ensure_bridge(Shared<Bridge>& bridge, std::chrono::milliseconds BridgeTimings::* settle);

// Connects to the daemon socket (only a socket of the current user, served by a process of the
// current user), stores the link with the process that serves it and starts its reader, which
// reconnects when the link is lost. Throws CommandError.
void connect_bridge_socket(Shared<Bridge>& bridge);

// Drops the link and ends the answer in progress as lost; the old link is closed outside the lock.
void drop_bridge_link(Shared<Bridge>& bridge);

// True when no link is stored (the lock is held only for the test).
bool bridge_disconnected(Shared<Bridge>& bridge);

// Under one hold of the lock: raises the counter, builds the line for the new id with `build`
// and writes it within the write deadline. Answers the id; throws CommandError when the write
// fails.
std::string send_request(Shared<Bridge>& bridge, const std::function<std::string(const std::string& id)>& build);

// Sends one request under a new id (send_request); answers the id.
template <class Request>
std::string send_daemon_request(Shared<Bridge>& bridge, const Request& r) {
  return send_request(bridge, [&](const std::string& id) { return request_line(r, id); });
}

}  // namespace tandrel
