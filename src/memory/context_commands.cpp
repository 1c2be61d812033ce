// The context store's commands: sticky entries, the full context, the compaction archive and
// the context failures.
#include <fmt/format.h>

#include "command/args.h"
#include "command/context.h"
#include "memory/command_groups.h"
#include "memory/compaction.h"
#include "memory/context_store.h"
#include "store/database.h"
#include "util/log.h"
#include "util/strict_json.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {

Json list_sticky_context(AppContext& app, Args&) {
  Json out = Json::array();
  auto db = require_database(app).lock();
  ensure_context_tables(*db);
  for (const auto& e : load_sticky_entries(*db)) out.push_back(Json::array({e.key, e.value, e.priority}));
  return out;
}

Json set_sticky_context(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto value = a.get<std::string>("value");
  auto priority = a.get_opt<std::int32_t>("priority").value_or(2);
  auto db = require_database(app).lock();
  ensure_context_tables(*db);
  auto st = db->prepare("INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, key).bind(2, value).bind(3, priority).bind(4, timefmt::now_local());
  st.run();
  log::out("📌 Sticky Context gesetzt: " + key);
  return nullptr;
}

Json remove_sticky_context(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto db = require_database(app).lock();
  // Also here the tables are made sure of: removing from a fresh store is no error.
  ensure_context_tables(*db);
  auto st = db->prepare("DELETE FROM sticky_context WHERE key = ?1");
  st.bind(1, key);
  st.run();
  log::out("🗑️ Sticky Context entfernt: " + key);
  return nullptr;
}

Json get_sticky_context(AppContext& app, Args&) {
  StickyContext ctx;
  {
    auto db = require_database(app).lock();
    ensure_context_tables(*db);
    ctx = build_sticky_context(load_sticky_entries(*db));
  }
  return ctx;
}

Json get_full_context(AppContext& app, Args& a) {
  auto session_id = a.get_opt<std::string>("sessionId");
  std::string sticky_block;
  std::string archive_block;
  {
    auto db = require_database(app).lock();
    ensure_context_tables(*db);
    StickyContext ctx = build_sticky_context(load_sticky_entries(*db));
    std::optional<CompactingArchive> archive;
    if (session_id) {
      try {
        archive = load_latest_archive(*db, *session_id);
      } catch (const std::exception&) {
        archive.reset();  // an unreadable archive only leaves its block out
      }
    }
    sticky_block = format_sticky_context(ctx);
    if (archive) archive_block = format_archive_context(*archive);
  }
  if (!sticky_block.empty() && !archive_block.empty()) return sticky_block + "\n\n" + archive_block;
  return sticky_block + archive_block;
}

Json extract_context_before_compacting(AppContext& app, Args& a) {
  auto session_id = a.get<std::string>("sessionId");
  auto messages_json = a.get<std::string>("messagesJson");

  Json messages;
  try {
    messages = strict_json::parse(messages_json);
  } catch (const strict_json::Error& e) {
    throw CommandError(e.what());
  }
  if (!messages.is_array())
    throw CommandError(fmt::format("invalid type: {}, expected a sequence", strict_json::describe(messages)));

  CompactingArchive archive;
  archive.session_id = session_id;
  archive.extracted_at = timefmt::now_local();
  for (const Json& m : messages) {
    if (!m.is_object()) continue;
    auto it = m.find("content");
    if (it == m.end() || !it->is_string()) continue;
    scan_message_text(it->get_ref<const std::string&>(), archive);
  }

  {
    auto db = require_database(app).lock();
    ensure_context_tables(*db);
    // A row that was not stored is a failure: the caller must not compact without it.
    auto st = db->prepare(
        "INSERT INTO compacting_archive (id, session_id, extracted_at, decisions, open_questions, key_insights, "
        "mentioned_files, mentioned_tools)\n             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, text::uuid_v4())
        .bind(2, archive.session_id)
        .bind(3, archive.extracted_at)
        .bind(4, decisions_to_text(archive.decisions))
        .bind(5, string_list_to_text(archive.open_questions))
        .bind(6, string_list_to_text(archive.key_insights))
        .bind(7, string_list_to_text(archive.mentioned_files))
        .bind(8, string_list_to_text(archive.mentioned_tools));
    st.run();
    log::out(fmt::format("📦 Kontext extrahiert: {} Entscheidungen, {} TODOs, {} Dateien", archive.decisions.size(),
                         archive.open_questions.size(), archive.mentioned_files.size()));
  }
  return archive;
}

// Answers a ProjectContext: the newest compaction archive of the session, or empty lists.
Json get_project_context(AppContext& app, Args& a) {
  auto session_id = a.get<std::string>("sessionId");
  std::optional<CompactingArchive> archive;
  {
    auto db = require_database(app).lock();
    ensure_context_tables(*db);
    try {
      archive = load_latest_archive(*db, session_id);
    } catch (const std::exception&) {
      archive.reset();
    }
  }
  Json out = Json::object();
  out["claude_md_summary"] = nullptr;
  out["decisions"] = Json::array();
  out["open_todos"] = Json::array();
  out["key_insights"] = Json::array();
  if (archive) {
    for (const auto& d : archive->decisions) out["decisions"].push_back(d);
    out["open_todos"] = archive->open_questions;
    out["key_insights"] = archive->key_insights;
  }
  return out;
}

Json log_context_failure(AppContext& app, Args& a) {
  auto session_id = a.get<std::string>("sessionId");
  auto context_type = a.get<std::string>("contextType");
  auto expected = a.get<std::string>("expected");
  auto actual = a.get<std::string>("actual");
  auto db = require_database(app).lock();
  ensure_context_tables(*db);
  auto st = db->prepare(
      "INSERT INTO context_failures (id, session_id, timestamp, context_type, expected, actual)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  st.bind(1, text::uuid_v4())
      .bind(2, session_id)
      .bind(3, timefmt::now_local())
      .bind(4, context_type)
      .bind(5, expected)
      .bind(6, actual);
  st.run();
  log::out(fmt::format("⚠️ Context-Failure geloggt: {} (erwartet: {}, tatsächlich: {})", context_type, expected, actual));
  return nullptr;
}

}  // namespace

void register_context_commands(CommandTable& t) {
  t.add("get_sticky_context", get_sticky_context);
  t.add("set_sticky_context", set_sticky_context);
  t.add("remove_sticky_context", remove_sticky_context);
  t.add("get_project_context", get_project_context);
  t.add("extract_context_before_compacting", extract_context_before_compacting);
  t.add("log_context_failure", log_context_failure);
  t.add("get_full_context", get_full_context);
  t.add("list_sticky_context", list_sticky_context);
}

}  // namespace tandrel
