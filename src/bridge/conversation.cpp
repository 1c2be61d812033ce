#include "bridge/conversation.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "bridge/chat.h"
#include "bridge/offline_queue.h"
#include "bridge/protocol.h"
#include "bridge/session_link.h"
#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "store/database.h"
#include "store/sessions.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {

using queue_table::List;

const char* const kLostNotice =
    "⚠️ Verbindung zum Daemon verloren — die Antwort wurde abgebrochen. Wartende Nachrichten werden gesendet, "
    "sobald der Daemon wieder verbunden ist.";

// One question leaves at a time: the test "no answer runs and none waits" and the send that
// follows it are one step. Held without the bridge's lock.
std::mutex& asking(Bridge& bridge) { return bridge.ask_mutex; }

std::string now_iso() { return timefmt::iso_utc_millis(std::chrono::system_clock::now()); }

void announce_waiting(Bridge& bridge, Shared<Database>& db) {
  std::vector<QueuedMessagePayload> list;
  try {
    list = waiting_questions(db);
  } catch (const std::exception& e) {
    log::ignored(fmt::format("the waiting list could not be read for its event: {}", e.what()));
    return;
  }
  emit<"waiting-changed">(&bridge.events, list);
}

// Stores a message of the conversation; false when it cannot be (its session was deleted).
bool store_message(Shared<Database>& db, const ChatMessage& m) {
  try {
    save_message(*db.lock(), m);
    return true;
  } catch (const std::exception& e) {
    log::out(fmt::format("⚠️ Nachricht nicht gespeichert ({}): {}", m.role, e.what()));
    return false;
  }
}

// The end of `answer` as the pages hear it, before a notice is added.
AnswerEndedPayload ended_payload(const RunningAnswer& answer, std::string reason) {
  AnswerEndedPayload p;
  p.answer_id = answer.answer_id;
  p.question_id = answer.question_id;
  p.session_id = answer.session_id;
  p.text = answer.text;
  p.reason = std::move(reason);
  return p;
}

// Begins the answer to `message` in `session_id` and sends it. The question is stored first, so
// that it stands before its answer. Throws CommandError.
void begin_answer(Bridge& bridge, Shared<Database>& db, const std::string& message,
                  const std::optional<std::string>& session_id, const std::optional<std::string>& question_id) {
  ensure_bridge(bridge, &BridgeTimings::request_settle);
  if (question_id && session_id)
    store_message(db, ChatMessage{*question_id, *session_id, "user", message, std::nullopt, std::nullopt, now_iso()});
  RunningAnswer answer;
  answer.session_id = session_id;
  answer.question_id = question_id.value_or("");
  answer.answer_id = text::uuid_v4();
  answer.started_at = now_iso();
  answer.serial = ++bridge.answer.lock()->serial;
  EventSink* events = &bridge.events;
  const AnswerStartedPayload started{answer.answer_id, answer.question_id, session_id};
  emit<"answer-started">(events, started);
  try {
    send_question_line(bridge, db, message, session_id, answer);
  } catch (const std::exception&) {
    emit<"answer-ended">(events, ended_payload(answer, "failed"));
    throw;
  }
}

// Sends the oldest waiting question when no answer runs and a link is there. A question whose
// session is gone is dropped; one that cannot be sent goes back to its place.
void send_next_waiting(Bridge& bridge) {
  SharedPtr<Database> store = bridge.store.load();
  if (!store) return;
  std::unique_lock one(asking(bridge));
  for (;;) {
    if (answer_running(bridge) || bridge_disconnected(bridge)) return;
    std::optional<QueuedMessagePayload> next;
    bool session_gone = false;
    {
      auto db = store->lock();
      auto list = queue_table::load(*db, List::Waiting);
      if (list.empty()) return;
      next = list.front();
      session_gone = next->session_id && !get_session(*db, *next->session_id);
      queue_table::take(*db, next->id);
    }
    if (session_gone) {
      log::out(fmt::format("🗑️ Wartende Nachricht verworfen, ihre Session ist gelöscht: {}",
                           text::cut_utf8(next->message, 50)));
      announce_waiting(bridge, *store);
      continue;
    }
    // The list is announced after the answer's start: a page sees the question begun before it
    // leaves the list, and so tells it from one dropped.
    try {
      begin_answer(bridge, *store, next->message, next->session_id, next->id);
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ Wartende Nachricht nicht gesendet: {}", e.what()));
      try {
        queue_table::insert(*store->lock(), *next, List::Waiting);
      } catch (const std::exception& lost) {
        log::out(fmt::format("⚠️ Wartende Nachricht verloren: {}", lost.what()));
      }
    }
    announce_waiting(bridge, *store);
    return;
  }
}

// On a thread of the bridge: the caller may be the reader, which must go on reading.
void send_next_soon(Bridge& bridge) {
  bridge.threads.spawn([&bridge] { send_next_waiting(bridge); });
}

// After `wait`, `then` runs if the answer `serial` still runs.
template <class Then>
void after(Bridge& bridge, std::chrono::milliseconds wait, std::uint64_t serial, Then then) {
  bridge.threads.spawn([&bridge, wait, serial, then] {
    if (!bridge.threads.pause(wait)) return;
    {
      auto answer = bridge.answer.lock();
      if (!answer->running || answer->running->serial != serial) return;
    }
    then();
  });
}

void finish_answer(Bridge& bridge, AnswerEnd how, bool all_stopped_came);

const char* reason_of(AnswerEnd how) {
  switch (how) {
    case AnswerEnd::Result: return "result";
    case AnswerEnd::NoResult: return "no-result";
    case AnswerEnd::Stopped: return "stopped";
    case AnswerEnd::Lost: return "lost";
  }
  return "result";
}

std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string ask_question(Bridge& bridge, Shared<Database>& db, const std::string& message,
                         std::optional<std::string> session_id, std::optional<std::string> question_id) {
  if (session_id && session_id->empty()) session_id.reset();
  if (question_id && question_id->empty()) question_id.reset();
  std::unique_lock one(asking(bridge));
  if (!session_id && answer_running(bridge)) {
    one.unlock();
    return send_chat_message(bridge, db, message, std::nullopt);
  }
  if (!session_id) session_id = active_session_id(*db.lock());

  bool waits;
  {
    auto store = db.lock();
    waits = answer_running(bridge) || !queue_table::load(*store, List::Waiting).empty();
    if (waits) {
      QueuedMessagePayload q{question_id.value_or(text::uuid_v4()), message, session_id, timefmt::now_local()};
      queue_table::insert(*store, q, List::Waiting);
      log::out(fmt::format("📬 Nachricht wartet: {}", text::cut_utf8(message, 50)));
    }
  }
  if (!waits) {
    begin_answer(bridge, db, message, session_id, question_id);
    return "Nachricht gesendet. Antwort folgt über Events.";
  }
  announce_waiting(bridge, db);
  one.unlock();
  // A question asked while no daemon is there starts one; the waiting ones then go first.
  ensure_bridge(bridge, &BridgeTimings::request_settle);
  send_next_waiting(bridge);
  return "Nachricht wartet auf das Ende der laufenden Antwort.";
}

std::optional<RunningAnswer> running_answer(Bridge& bridge) { return bridge.answer.lock()->running; }

bool answer_running(Bridge& bridge) { return bridge.answer.lock()->running.has_value(); }

std::vector<AgentInfo> running_agents(Bridge& bridge) { return bridge.answer.lock()->agents; }

std::optional<RunningAnswer> record_answer(Bridge& bridge, std::optional<RunningAnswer> answer) {
  return std::exchange(bridge.answer.lock()->running, std::move(answer));
}

void Bridge::answer_text(const std::string& text) {
  auto state = answer.lock();
  if (state->running) state->running->text += text;
}

void Bridge::agent_started(AgentInfo agent) {
  auto state = answer.lock();
  const std::string id = agent.id;
  state->agents.push_back(std::move(agent));
  if (!state->running) return;
  state->running->agent_seen = true;
  if (!state->running->agent_id && !id.empty()) state->running->agent_id = id;
}

void Bridge::agent_stopped(const std::string& id) {
  std::uint64_t serial;
  bool result_seen;
  {
    auto state = answer.lock();
    std::erase_if(state->agents, [&](const AgentInfo& a) { return a.id == id; });
    if (!state->running || !state->agents.empty()) return;
    serial = state->running->serial;
    result_seen = state->running->result_seen;
  }
  if (result_seen) {
    end_answer(*this, AnswerEnd::Result);
    return;
  }
  // The daemon may stop its last agent and send neither the result nor "all-stopped".
  after(*this, timings.result_wait, serial, [this] {
    if (answer.lock()->agents.empty()) {
      log::out("⏱️ Kein Ergebnis nach dem letzten Agent-Stopp, Antwort beendet");
      end_answer(*this, AnswerEnd::NoResult);
    }
  });
}

// The result is counted in the answer's session (with no answer running, the active one's); the
// answer ends with it when no agent of it still runs.
bool Bridge::answer_result(const std::optional<ResultStats>& stats, std::string_view payload) {
  std::optional<RunningAnswer> session_of;
  bool ends = false;
  {
    auto state = answer.lock();
    if (state->running) {
      RunningAnswer& a = *state->running;
      a.result_seen = true;
      const nlohmann::json p = nlohmann::json::parse(payload, nullptr, false);
      if (auto model = text_member(p, "model"); model && !model->empty()) a.model = model;
      // Without streamed text the result's own text is the answer.
      if (auto text = text_member(p, "text"); text && text::trim_unicode(a.text).empty()) a.text = *text;
      session_of.emplace().session_id = a.session_id;
      ends = state->agents.empty();
    }
  }
  SharedPtr<Database> db_state = store.load();
  if (db_state && stats) {
    auto db = db_state->lock();
    if (auto session = bridge_sessions::answer_session(*db, session_of))
      bridge_sessions::add_result(*db, *session, stats->claude_session_id, stats->cost, stats->tokens_in,
                                  stats->tokens_out);
  }
  return ends;
}

void Bridge::end_with_result() { end_answer(*this, AnswerEnd::Result); }

void Bridge::all_stopped() {
  std::optional<AnswerEnd> ends;
  {
    auto state = answer.lock();
    state->agents.clear();
    const bool owed = std::exchange(state->all_stopped_owed, false);
    if (state->running) {
      const RunningAnswer& a = *state->running;
      if (!owed || a.agent_seen || a.result_seen) ends = a.result_seen ? AnswerEnd::Result : AnswerEnd::NoResult;
    }
  }
  if (ends) finish_answer(*this, *ends, true);
}

// The running answer's session (with none running, the active one) forgets its Claude session.
void Bridge::session_reset() {
  SharedPtr<Database> db_state = store.load();
  if (!db_state) return;
  std::optional<RunningAnswer> session_of;  // the session only, not the text
  {
    auto state = answer.lock();
    if (state->running) session_of.emplace().session_id = state->running->session_id;
  }
  auto db = db_state->lock();
  auto session = bridge_sessions::answer_session(*db, session_of);
  if (auto old = session ? bridge_sessions::clear_claude_session_id(*db, *session) : std::nullopt)
    log::out(fmt::format("🧹 Stale claude_session_id geloescht: {}", text::debug_optional(*old)));
}

void end_answer(Bridge& bridge, AnswerEnd how) { finish_answer(bridge, how, false); }

namespace {
void finish_answer(Bridge& bridge, AnswerEnd how, bool all_stopped_came) {
  std::optional<RunningAnswer> answer;
  SharedPtr<Database> store = bridge.store.load();
  EventSink* events = &bridge.events;
  {
    auto state = bridge.answer.lock();
    answer = std::exchange(state->running, std::nullopt);
    // The daemon still owes the "all-stopped" of an answer that ended without it (also after a
    // stop); a new link owes nothing.
    if (answer) state->all_stopped_owed = !all_stopped_came && how != AnswerEnd::Lost;
    if (how == AnswerEnd::Lost) state->agents.clear();  // the daemon that ran them is gone
  }
  if (!answer) return;
  AnswerEndedPayload ended = ended_payload(*answer, reason_of(how));
  bool session_there = false;
  if (store && answer->session_id) {
    try {
      session_there = get_session(*store->lock(), *answer->session_id).has_value();
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ Session der Antwort nicht lesbar: {}", e.what()));
    }
    // A deleted session's answer is stored nowhere, also not in the session shown.
    if (!session_there) log::out("🗑️ Antwort verworfen, ihre Session ist gelöscht");
  }
  if (session_there) {
    if (!text::trim_unicode(answer->text).empty())
      store_message(*store, ChatMessage{answer->answer_id, *answer->session_id, "assistant", answer->text,
                                        answer->model, answer->agent_id, answer->started_at});
    if (how == AnswerEnd::Lost) {
      ended.notice_id = text::uuid_v4();
      ended.notice = kLostNotice;
      store_message(*store, ChatMessage{*ended.notice_id, *answer->session_id, "system", kLostNotice, std::nullopt,
                                        std::nullopt, now_iso()});
    }
  } else if (how == AnswerEnd::Lost) {
    ended.notice = kLostNotice;
  }
  if (store && how == AnswerEnd::Stopped) {
    // A stop drops what waits in the stopped answer's session, and only there.
    std::uint32_t dropped = 0;
    try {
      auto db = store->lock();
      for (const auto& q : queue_table::load(*db, List::Waiting))
        if (q.session_id == answer->session_id && queue_table::take(*db, q.id)) ++dropped;
    } catch (const std::exception& e) {
      log::out(fmt::format("⚠️ Wartende Nachrichten nicht verworfen: {}", e.what()));
    }
    if (dropped) {
      log::out(fmt::format("🗑️ {} wartende Nachrichten der gestoppten Session verworfen", dropped));
      announce_waiting(bridge, *store);
    }
  }
  if (how == AnswerEnd::Lost) log::out("⚠️ Antwort abgebrochen: Verbindung zum Daemon verloren");
  emit<"answer-ended">(events, ended);
  // After a stop the next question waits until the daemon has been told (stop_answer).
  if (how != AnswerEnd::Stopped) send_next_soon(bridge);
}
}  // namespace

void stop_answer(Bridge& bridge) {
  {
    // No question leaves between the end and the daemon's stop, which would stop it too.
    std::lock_guard one(asking(bridge));
    finish_answer(bridge, AnswerEnd::Stopped, false);
    try {
      send_daemon_request(bridge, daemon_request::Stop{});
    } catch (const std::exception&) {
      log::ignored("without a daemon there is no agent to stop; the local state stops all the same");
    }
  }
  send_next_soon(bridge);
}

void resume_waiting(Bridge& bridge) { send_next_soon(bridge); }

std::vector<QueuedMessagePayload> waiting_questions(Shared<Database>& db) {
  return queue_table::load(*db.lock(), List::Waiting);
}

namespace {

std::vector<QueuedMessagePayload> get_waiting_messages(Shared<Database>& db) { return waiting_questions(db); }

// The pill's "✕": the questions waiting in `session_id` leave the list unsent.
std::uint32_t discard_waiting_messages(Bridge& bridge, Shared<Database>& db, std::optional<std::string> session_id) {
  if (session_id && session_id->empty()) session_id.reset();
  std::uint32_t n = 0;
  {
    auto store = db.lock();
    for (const auto& q : queue_table::load(*store, List::Waiting))
      if (q.session_id == session_id && queue_table::take(*store, q.id)) ++n;
  }
  if (n) announce_waiting(bridge, db);
  return n;
}

}  // namespace

void register_conversation_commands(CommandTable& t) {
  define(t, "get_waiting_messages", get_waiting_messages);
  define(t, "discard_waiting_messages", discard_waiting_messages, {"sessionId"});
}

}  // namespace tandrel
