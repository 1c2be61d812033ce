// The IDE connector's commands and its request channel.
#include <atomic>
#include <chrono>
#include <thread>

#include "command/define.h"
#include "command/record_json.h"
#include "desktop/ide.h"

namespace tandrel {

struct IdeStatus {
  bool connected = false;
  std::uint16_t port = 7890;
  std::optional<std::string> last_error;
};

constexpr auto describe(std::type_identity<IdeStatus>) {
  return record<IdeStatus>("IdeStatus", field("connected", &IdeStatus::connected), field("port", &IdeStatus::port),
                           field("last_error", &IdeStatus::last_error));
}

namespace ide {
namespace {
std::atomic<std::size_t> live_entries{0};
}

std::size_t pending_count() { return live_entries.load(); }

Pending::~Pending() { live_entries -= entries.size(); }

void Pending::insert(std::string id, IdeRequest r) {
  std::lock_guard lock(m);
  if (entries.emplace(std::move(id), std::move(r)).second) ++live_entries;
}

std::optional<IdeRequest> Pending::take(const std::string& id) {
  std::optional<IdeRequest> out;
  {
    std::lock_guard lock(m);
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    out = std::move(it->second);
    entries.erase(it);
    --live_entries;
  }
  return out;
}

std::vector<IdeRequest> Pending::take_all() {
  std::vector<IdeRequest> out;
  std::lock_guard lock(m);
  for (auto& [id, r] : entries) out.push_back(std::move(r));
  live_entries -= entries.size();
  entries.clear();
  return out;
}

bool RequestQueue::push(IdeRequest r) {
  std::function<void()> wake;
  {
    std::lock_guard lock(m_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(r));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<IdeRequest> RequestQueue::pop(bool& closed) {
  std::lock_guard lock(m_);
  closed = false;
  if (queue_.empty()) {
    closed = !sender_alive_;
    return std::nullopt;
  }
  IdeRequest r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void RequestQueue::attach(std::function<void()> wake, std::shared_ptr<void> receiver) {
  std::lock_guard lock(m_);
  if (receiver_gone_) return;
  wake_ = std::move(wake);
  if (sender_alive_) receiver_ = std::move(receiver);
}

void RequestQueue::sender_gone() {
  std::function<void()> wake;
  std::shared_ptr<void> receiver;
  {
    std::lock_guard lock(m_);
    sender_alive_ = false;
    wake = wake_;
    receiver.swap(receiver_);
  }
  // The wake keeps the receiver for what is still queued; this hold ends here.
  if (wake) wake();
}

void RequestQueue::close_receiver() {
  std::deque<IdeRequest> dropped;
  std::function<void()> wake;
  std::shared_ptr<void> receiver;
  {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    dropped.swap(queue_);
    wake.swap(wake_);
    receiver.swap(receiver_);
  }
  // Dropped outside the lock: each broken promise tells its caller the answer is lost.
}

}  // namespace ide

namespace {

IdeStatus status_of(Shared<IdeConnector>& ide) {
  auto s = ide.lock();
  return {s->connected, s->port, s->last_error};
}

IdeStatus ide_connect(Shared<IdeConnector>& ide, Runtime& rt, std::optional<std::uint16_t> port_arg) {
  std::uint16_t port = port_arg.value_or(7890);
  auto queue = std::make_shared<ide::RequestQueue>();
  std::uint64_t generation;
  std::chrono::milliseconds open_timeout;
  {
    auto s = ide.lock();
    s->port = port;
    s->request_tx = std::make_shared<ide::RequestSender>(queue);
    generation = ++s->generation;
    open_timeout = s->open_timeout;
  }
  ide::start_connection(rt, ide, std::move(queue), generation, port, open_timeout);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return status_of(ide);
}

void ide_disconnect(Shared<IdeConnector>& ide) {
  auto s = ide.lock();
  s->request_tx.reset();
  s->connected = false;
  // The dropped connection no longer speaks for the state.
  ++s->generation;
}

IdeStatus ide_status(Shared<IdeConnector>& ide) { return status_of(ide); }

// Removes a given-up call's pending entry so that a late answer finds nothing.
void abandon(ide::Ticket& ticket) {
  std::shared_ptr<ide::Pending> pending;
  std::string id;
  {
    std::lock_guard lock(ticket.m);
    ticket.abandoned = true;
    pending = ticket.pending.lock();
    id = ticket.id;
  }
  if (pending) pending->take(id);
}

Json ide_call(Shared<IdeConnector>& ide, std::string command, Json args) {
  std::shared_ptr<ide::RequestSender> tx;
  std::chrono::milliseconds timeout;
  {
    auto s = ide.lock();
    tx = s->request_tx;
    timeout = s->reply_timeout;
  }
  if (!tx) throw CommandError("IDE nicht verbunden. Zuerst ide_connect aufrufen.");
  ide::IdeRequest request{std::move(command), std::move(args), {}, std::make_shared<ide::Ticket>()};
  auto ticket = request.ticket;
  auto answer = request.reply.get_future();
  if (!tx->send(std::move(request))) throw CommandError("Kanal geschlossen");
  if (answer.wait_for(timeout) != std::future_status::ready) {
    abandon(*ticket);
    throw CommandError("IDE-Timeout (10s)");
  }
  ide::Outcome outcome;
  try {
    outcome = answer.get();
  } catch (const std::future_error&) {
    throw CommandError("IDE-Antwort verloren");
  }
  if (!outcome.ok) throw CommandError(outcome.error);
  return outcome.value;
}

}  // namespace

void register_ide_commands(CommandTable& t) {
  define(t, "ide_connect", ide_connect, {"port"}, Outside::Ide);
  define(t, "ide_disconnect", ide_disconnect);
  define(t, "ide_status", ide_status);
  define(t, "ide_call", ide_call, {"command", "args"}, Outside::Ide);
}

}  // namespace tandrel
