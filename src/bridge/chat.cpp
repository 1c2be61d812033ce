/*
 * Puts together what goes to the daemon with a chat question: the sticky text, hints from the
 * knowledge base and the id of the conversation to resume. Hints are optional, so a failure to
 * build them is logged and the question goes out without them. A question that begins an answer
 * has it recorded before the line is written, and a failed write restores the earlier record. The
 * sticky context can also be sent alone, with a summary of the stored entries as the result.
 */
#include "bridge/chat.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/conversation.h"
#include "bridge/message_hints.h"
#include "bridge/session_link.h"
#include "command/define.h"
#include "command/record_json.h"
#include "memory/context_store.h"
#include "memory/knowledge_base.h"
#include "memory/session_hints.h"
#include "store/database.h"
#include "store/sessions.h"
#include "store/settings_keys.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

// What init_sticky_context reports of the stored sticky entries and the context it sent.
struct StickyContextSummary {
  // Becomes true once there is a context to send. A failed send throws, so a returned summary with
  // true means that the request was written.
  bool loaded = false;
  std::uint64_t entries = 0;
  std::uint64_t estimated_tokens = 0;
  bool has_user_info = false;
  bool has_project = false;
  std::uint64_t credentials_count = 0;
  std::uint64_t rules_count = 0;
};

constexpr auto describe(std::type_identity<StickyContextSummary>) {
  using S = StickyContextSummary;
  return record<S>("StickyContextSummary", field("loaded", &S::loaded), field("entries", &S::entries),
                   field("estimated_tokens", &S::estimated_tokens), field("has_user_info", &S::has_user_info),
                   field("has_project", &S::has_project), field("credentials_count", &S::credentials_count),
                   field("rules_count", &S::rules_count));
}

namespace {

// Sticky text and hints joined by an empty line; either may be missing.
std::optional<std::string> join_context(const std::optional<std::string>& sticky, const std::string& hints) {
  // Sticky "A" with hints "B" gives "A", an empty line and "B". Without hints the sticky text
  // passes unchanged, also when it is missing; an empty sticky text with hints gives the hints
  // alone.
  if (hints.empty()) return sticky;
  if (sticky && !sticky->empty()) return *sticky + "\n\n" + hints;
  return hints;
}

std::string send_message(Bridge& bridge, Shared<Database>& db, std::string message,
                         std::optional<std::string> session_id, std::optional<std::string> message_id) {
  return ask_question(bridge, db, message, std::move(session_id), std::move(message_id));
}

std::optional<RunningAnswer> get_running_answer(Bridge& bridge) { return running_answer(bridge); }

StickyContextSummary init_sticky_context(Bridge& bridge, Shared<Database>& db) {
  log::out("📌 Initialisiere Sticky Context...");
  std::optional<std::string> sticky = build_sticky_context_text(&db);

  StickyContextSummary summary;
  {
    auto store = db.lock();
    // Outside the try: a failure to set up the tables fails the command, while unreadable entries
    // only empty the summary. The block releases the store before the bridge is started.
    ensure_context_tables(*store);
    try {
      auto entries = load_sticky_entries(*store);
      // Counts entries of each kind, Other included, so the credential and rule counts need not
      // add up to it.
      summary.entries = entries.size();
      for (const auto& e : entries) {
        switch (sticky_kind(e.key)) {
          case StickyKind::UserInfo: summary.has_user_info = true; break;
          case StickyKind::Credential: ++summary.credentials_count; break;
          case StickyKind::Project: summary.has_project = true; break;
          case StickyKind::Rule: ++summary.rules_count; break;
          case StickyKind::Other: break;
        }
      }
    } catch (const std::exception&) {
      log::ignored("unreadable sticky entries are reported as none");
      // A failure halfway would leave partial counts, so all of them go back to zero.
      summary = StickyContextSummary{};
    }
  }

  std::optional<std::string> project;
  try {
    project = db.lock()->get_setting(setting::kCurrentProjectName.name);
  } catch (const std::exception&) {
    log::ignored("an unreadable project name sends the message without one");
  }

  std::string hints;
  try {
    std::string h = build_session_hints(*bridge.knowledge, project);
    if (!h.empty()) {
      log::out(fmt::format("📋 Proaktive Session-Hints: {} Bytes", h.size()));
      hints = std::move(h);
    }
  } catch (const std::exception& e) {
    log::out(fmt::format("⚠️ Proaktive Hints Fehler (ignoriert): {}", e.what()));
  }

  std::optional<std::string> context = join_context(sticky, hints);
  // Reached with neither sticky text nor hints. The entry counts are still returned, and no daemon
  // is started for nothing.
  if (!context) {
    log::out("ℹ️ Kein Sticky Context konfiguriert");
    return summary;
  }
  summary.loaded = true;
  // Reckons four bytes to a token, rounded down: 1000 bytes give 250, 3 bytes give 0. Bytes are
  // counted, so an umlaut in UTF-8 counts twice.
  summary.estimated_tokens = context->size() / 4;
  ensure_bridge(bridge, &BridgeTimings::context_settle);
  try {
    send_daemon_request(bridge, daemon_request::SetContext{*context});
  } catch (const std::exception& e) {
    // The daemon did not get its context: say so instead of reporting it as loaded.
    throw CommandError(fmt::format("Sticky Context konnte nicht gesendet werden: {}", e.what()));
  }
  log::out(fmt::format("✅ Sticky Context geladen: {} Einträge, ~{} Token (inkl. proaktive Hints)", summary.entries,
                       summary.estimated_tokens));
  return summary;
}

}  // namespace

void send_question_line(Bridge& bridge, Shared<Database>& db, const std::string& message,
                        std::optional<std::string> session_id, std::optional<RunningAnswer> begin) {
  log::out(fmt::format("📨 Nachricht empfangen: {}", text::cut_utf8(message, 50)));
  // Comes before anything is recorded: if the bridge cannot start, the error leaves with the
  // answer on record unchanged.
  ensure_bridge(bridge, &BridgeTimings::request_settle);

  std::optional<std::string> sticky = build_sticky_context_text(&db);
  if (sticky) log::out(fmt::format("📌 Sticky Context geladen (~{} Token)", sticky->size() / 4));

  std::string hints;
  try {
    hints = build_message_hints(*bridge.knowledge, message, 5);
  } catch (const std::exception& e) {
    log::out(fmt::format("⚠️ KB-Hints Fehler (ignoriert): {}", e.what()));
    hints.clear();
  }
  std::optional<std::string> context = join_context(sticky, hints);
  if (!hints.empty()) log::out(fmt::format("💡 KB-Hints an Context angehängt (~{} Bytes)", hints.size()));

  std::optional<std::string> resume;
  {
    auto store = db.lock();
    // The store is held for this lookup only, not while the request is written.
    resume = bridge_sessions::resume_session_id(*store, session_id);
  }
  if (resume) log::out(fmt::format("🔗 Session fortsetzen mit Claude-ID: {}", *resume));

  // On record before the line leaves: the daemon's first events may come back before the write
  // returns. A failed write puts back what was on record before.
  std::optional<std::optional<RunningAnswer>> replaced;
  // The outer optional tells whether this call recorded an answer, the inner one what was on
  // record before, possibly nothing. Without `begin` the outer stays empty and a failed write
  // restores nothing; with `begin` and no earlier answer, the restore clears the record again.
  if (begin) replaced = record_answer(bridge, std::move(begin));
  try {
    send_daemon_request(bridge, daemon_request::Message{message, context, resume});
  } catch (const std::exception&) {
    if (replaced) record_answer(bridge, std::move(*replaced));
    throw;
  }
}

std::string send_chat_message(Bridge& bridge, Shared<Database>& db, const std::string& message,
                              std::optional<std::string> session_id) {
  // An empty id counts as none, so it takes the path of a caller that does not know the session.
  if (session_id && session_id->empty()) session_id.reset();
  // A message of a session begins a new answer; one sent without (by a caller that does not know
  // the session) adds to the answer that runs, if any.
  std::optional<RunningAnswer> begin;
  if (session_id || !answer_running(bridge)) {
    // Only a new answer looks up the active session. A message that joins a running answer keeps
    // no id and is passed on without `begin`, so the record is not replaced.
    if (!session_id) session_id = active_session_id(*db.lock());
    begin = RunningAnswer{};
    begin->session_id = session_id;
    begin->answer_id = text::uuid_v4();
  }
  send_question_line(bridge, db, message, session_id, std::move(begin));
  return "Nachricht gesendet. Antwort folgt über Events.";
}

void register_chat_commands(CommandTable& t) {
  // The names stand for the trailing parameters in their order; Bridge and Database are not among
  // them. Renaming one changes what callers of the command must send.
  define(t, "send_message", send_message, {"message", "sessionId", "messageId"}, Outside::BridgeDaemon);
  define(t, "get_running_answer", get_running_answer);
  define(t, "init_sticky_context", init_sticky_context, Outside::BridgeDaemon);
}

}  // namespace tandrel
