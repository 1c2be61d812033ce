// The offline queue: messages kept in the local database until a flush sends them, oldest first,
// along the normal chat road; and the table it shares with the chat's waiting questions.
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/chat.h"
#include "bridge/offline_queue.h"
#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {

namespace queue_table {

void ensure(Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS offline_queue (\n"
      "            id TEXT PRIMARY KEY,\n"
      "            message TEXT NOT NULL,\n"
      "            session_id TEXT,\n"
      "            created_at TEXT NOT NULL\n"
      "        )");
  // Tables of earlier versions hold only the offline queue.
  try {
    db.prepare("SELECT waits_for_answer FROM offline_queue LIMIT 0");
  } catch (const DbError&) {
    db.exec("ALTER TABLE offline_queue ADD COLUMN waits_for_answer INTEGER NOT NULL DEFAULT 0");
  }
}

void insert(Database& db, const QueuedMessagePayload& q, List list) {
  auto st = db.prepare(
      "INSERT INTO offline_queue (id, message, session_id, created_at, waits_for_answer) VALUES (?1, ?2, ?3, ?4, ?5)");
  st.bind(1, q.id).bind(2, q.message).bind(3, q.session_id).bind(4, q.created_at);
  st.bind(5, std::int64_t{list == List::Waiting});
  st.run();
}

std::vector<QueuedMessagePayload> load(Database& db, List list) {
  ensure(db);
  auto st = db.prepare(
      "SELECT id, message, session_id, created_at FROM offline_queue WHERE waits_for_answer = ?1 "
      "ORDER BY created_at ASC, rowid ASC");
  st.bind(1, std::int64_t{list == List::Waiting});
  std::vector<QueuedMessagePayload> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.opt_text(2), st.text(3)});
  return out;
}

bool take(Database& db, const std::string& id) {
  auto st = db.prepare("DELETE FROM offline_queue WHERE id = ?1");
  st.bind(1, id);
  st.run();
  return db.changes() > 0;
}

}  // namespace queue_table

namespace {

using queue_table::List;

std::vector<QueuedMessagePayload> load_queued_messages(Shared<Database>& shared) {
  return queue_table::load(*shared.lock(), List::Offline);
}

QueuedMessagePayload queue_message(Shared<Database>& shared, EventSink& events, std::string message) {
  QueuedMessagePayload q;
  q.id = text::uuid_v4();
  try {
    q.session_id = shared.lock()->get_setting(setting::kActiveSessionId.name);
  } catch (const std::exception&) {
    log::ignored("an unreadable active session queues the message without one");
    q.session_id.reset();
  }
  q.message = message;
  q.created_at = timefmt::now_local();
  {
    auto db = shared.lock();
    queue_table::ensure(*db);
    queue_table::insert(*db, q, List::Offline);
    log::out(fmt::format("📥 Nachricht gequeuet (offline): {}", text::cut_utf8(q.message, 50)));
    emit<"message-queued">(&events, q);
  }
  return q;
}

bool take_queued_message(Shared<Database>& shared, const std::string& id) {
  return queue_table::take(*shared.lock(), id);
}

void put_back_queued_message(Shared<Database>& shared, const QueuedMessagePayload& q) {
  queue_table::insert(*shared.lock(), q, List::Offline);
}

std::vector<QueuedMessagePayload> list_queued_messages(Shared<Database>& db) { return load_queued_messages(db); }

std::uint32_t queue_count(Shared<Database>& shared) {
  auto db = shared.lock();
  queue_table::ensure(*db);
  auto st = db->prepare("SELECT COUNT(*) FROM offline_queue WHERE waits_for_answer = 0");
  st.step();
  return static_cast<std::uint32_t>(st.integer(0));
}

std::uint32_t clear_offline_queue(Shared<Database>& shared) {
  auto db = shared.lock();
  queue_table::ensure(*db);
  db->prepare("DELETE FROM offline_queue WHERE waits_for_answer = 0").run();
  auto n = static_cast<std::uint32_t>(db->changes());
  log::out(fmt::format("🗑️ Offline-Queue geleert: {} Nachrichten", n));
  return n;
}

// One flush at a time: a second flush waits for the first and then finds only what is still
// queued, so overlapping flushes never send a message twice.
std::mutex& flush_mutex() {
  static std::mutex m;
  return m;
}

std::uint32_t flush_offline_queue(Bridge& bridge, Shared<Database>& shared, EventSink& events) {
  std::lock_guard one_flush(flush_mutex());
  if (bridge_disconnected(bridge)) throw CommandError("Bridge nicht verbunden — Queue kann nicht abgearbeitet werden");
  auto work = load_queued_messages(shared);
  const auto n = static_cast<std::uint32_t>(work.size());
  if (n == 0) return 0;
  log::out(fmt::format("📤 Sende {} gequeuete Nachrichten...", n));
  std::uint32_t sent = 0;
  std::optional<std::string> failure;
  auto stop = [&](const std::string& why) {
    log::out(fmt::format("⚠️ Queue-Nachricht fehlgeschlagen: {} — Abbruch", why));
    failure = why;
  };
  for (const auto& q : work) {
    // Taken out before it goes: a row that cannot be removed is not sent, so no later flush can
    // send it a second time. A failed send puts it back where it was.
    bool taken = false;
    try {
      taken = take_queued_message(shared, q.id);
    } catch (const std::exception& e) {
      stop(e.what());
      break;
    }
    if (!taken) continue;  // cleared since the flush began
    try {
      send_chat_message(bridge, shared, q.message, q.session_id);
    } catch (const std::exception& e) {
      std::string why = e.what();
      try {
        put_back_queued_message(shared, q);
      } catch (const std::exception& lost) {
        why += fmt::format(" (Nachricht konnte nicht zurück in die Queue: {})", lost.what());
      }
      stop(why);
      break;
    }
    ++sent;
    log::out(fmt::format("✅ Queue-Nachricht gesendet: {}", text::cut_utf8(q.message, 50)));
    std::this_thread::sleep_for(bridge.timings.queue_pacing);
  }
  emit<"queue-flushed">(&events, n);  // the messages found at the start, also after a stop
  // A flush that stopped early is not a success: the caller learns how many really went out.
  if (failure)
    throw CommandError(fmt::format("Offline-Queue abgebrochen: {} von {} Nachrichten gesendet — {}", sent, n,
                                   *failure));
  return n;
}

}  // namespace

void register_offline_queue_commands(CommandTable& t) {
  define(t, "queue_message", queue_message, {"message"});
  define(t, "list_queued_messages", list_queued_messages);
  define(t, "flush_offline_queue", flush_offline_queue, Outside::BridgeDaemon);
  define(t, "clear_offline_queue", clear_offline_queue);
  define(t, "queue_count", queue_count);
}

}  // namespace tandrel
