#pragma once
// The IDE connector's channels: requests go from ide_call through an unbounded queue to the
// connection, answers come back through a one-shot promise. Include only from desktop sources.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/command.h"
#include "desktop/states.h"
#include "util/shared.h"

namespace tandrel {
class Runtime;
}

namespace tandrel::ide {

struct Outcome {
  bool ok = true;
  Json value;         // ok
  std::string error;  // !ok: the IDE's error text
};

struct Pending;

// Shared by a call and its request: a call that gave up removes the request's pending entry,
// and a request whose call gave up is not written at all.
struct Ticket {
  std::mutex m;
  bool abandoned = false;
  std::weak_ptr<Pending> pending;
  std::string id;
};

struct IdeRequest {
  std::string command;
  Json args;
  std::promise<Outcome> reply;
  std::shared_ptr<Ticket> ticket;
};

// Request id → where its answer goes. One per connection.
struct Pending {
  std::mutex m;
  std::map<std::string, IdeRequest> entries;
  ~Pending();
  void insert(std::string id, IdeRequest r);
  std::optional<IdeRequest> take(const std::string& id);
  std::vector<IdeRequest> take_all();
};

// Entries in every live pending table (for tests).
std::size_t pending_count();

class RequestQueue {
 public:
  // False when the receiver is gone (the request is dropped).
  bool push(IdeRequest r);
  // The next request; `closed` tells that no sender is left and nothing is queued.
  std::optional<IdeRequest> pop(bool& closed);
  // The receiver: `wake` is called after each push and when the last sender goes; `receiver` is
  // held for as long as it can still be sent to (until then, or until it lets go), so that a
  // receiver with nothing else pending stays to serve the next request.
  void attach(std::function<void()> wake, std::shared_ptr<void> receiver);
  void sender_gone();
  // The receiver lets go: everything queued is dropped, later pushes fail.
  void close_receiver();

 private:
  std::mutex m_;
  std::deque<IdeRequest> queue_;
  bool sender_alive_ = true;
  bool receiver_gone_ = false;
  std::function<void()> wake_;
  std::shared_ptr<void> receiver_;
};

// The one sending end of a queue; the channel closes for the receiver when the last copy of the
// shared_ptr that holds it goes.
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestQueue> q) : q_(std::move(q)) {}
  ~RequestSender() { q_->sender_gone(); }
  bool send(IdeRequest r) { return q_->push(std::move(r)); }

 private:
  std::shared_ptr<RequestQueue> q_;
};

// Opens ws://127.0.0.1:<port> in the background, giving up after `open_timeout`, and serves the
// queue (see ide_connection.cpp).
void start_connection(Runtime& rt, Shared<IdeConnector>& state, std::shared_ptr<RequestQueue> queue,
                      std::uint64_t generation, std::uint16_t port, std::chrono::milliseconds open_timeout);

}  // namespace tandrel::ide
