// The context store's commands: sticky entries, the full context, the compaction archive and
// the context failures.
#include <fmt/format.h>

#include "command/args.h"
#include "command/define.h"
#include "command/record_json.h"
#include "memory/command_groups.h"
#include "memory/compaction.h"
#include "memory/context_store.h"
#include "store/database.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {

// Every entry as [key, value, priority], by ascending priority.
std::vector<std::tuple<std::string, std::string, std::int64_t>> list_sticky_context(Shared<Database>& database) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
  auto db = database.lock();
  ensure_context_tables(*db);
  for (auto& e : load_sticky_entries(*db)) out.emplace_back(std::move(e.key), std::move(e.value), e.priority);
  return out;
}

void set_sticky_context(const std::string& key, const std::string& value, std::optional<std::int32_t> priority,
                        Shared<Database>& database) {
  auto db = database.lock();
  ensure_context_tables(*db);
  auto st =
      db->prepare("INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, key).bind(2, value).bind(3, priority.value_or(2)).bind(4, timefmt::now_local());
  st.run();
  log::out("📌 Sticky Context gesetzt: " + key);
}

void remove_sticky_context(const std::string& key, Shared<Database>& database) {
  auto db = database.lock();
  // Also here the tables are made sure of: removing from a fresh store is no error.
  ensure_context_tables(*db);
  auto st = db->prepare("DELETE FROM sticky_context WHERE key = ?1");
  st.bind(1, key);
  st.run();
  log::out("🗑️ Sticky Context entfernt: " + key);
}

StickyContext get_sticky_context(Shared<Database>& database) {
  StickyContext ctx;
  {
    auto db = database.lock();
    ensure_context_tables(*db);
    ctx = build_sticky_context(load_sticky_entries(*db));
  }
  return ctx;
}

std::string get_full_context(const std::optional<std::string>& session_id, Shared<Database>& database) {
  std::string sticky_block;
  std::string archive_block;
  {
    auto db = database.lock();
    ensure_context_tables(*db);
    StickyContext ctx = build_sticky_context(load_sticky_entries(*db));
    std::optional<CompactingArchive> archive;
    if (session_id) {
      try {
        archive = load_latest_archive(*db, *session_id);
      } catch (const std::exception&) {
        log::ignored("an unreadable archive only leaves its block out");
        archive.reset();
      }
    }
    sticky_block = format_sticky_context(ctx);
    if (archive) archive_block = format_archive_context(*archive);
  }
  if (!sticky_block.empty() && !archive_block.empty()) return sticky_block + "\n\n" + archive_block;
  return sticky_block + archive_block;
}

CompactingArchive extract_context_before_compacting(const std::string& session_id, const std::string& messages_json,
                                                    Shared<Database>& database) {
  Json messages;
  try {
    messages = read_sequence(messages_json);
  } catch (const RecordError& e) {
    throw CommandError(e.what());
  }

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
    auto db = database.lock();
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

// The newest compaction archive of the session, or empty lists.
ProjectContext get_project_context(const std::string& session_id, Shared<Database>& database) {
  std::optional<CompactingArchive> archive;
  {
    auto db = database.lock();
    ensure_context_tables(*db);
    try {
      archive = load_latest_archive(*db, session_id);
    } catch (const std::exception&) {
      log::ignored("an unreadable archive gives the empty project context");
      archive.reset();
    }
  }
  ProjectContext out;
  if (archive) {
    out.decisions = std::move(archive->decisions);
    out.open_todos = std::move(archive->open_questions);
    out.key_insights = std::move(archive->key_insights);
  }
  return out;
}

void log_context_failure(const std::string& session_id, const std::string& context_type, const std::string& expected,
                         const std::string& actual, Shared<Database>& database) {
  auto db = database.lock();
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
  log::out(fmt::format("⚠️ Context-Failure geloggt: {} (erwartet: {}, tatsächlich: {})", context_type, expected,
                       actual));
}

}  // namespace

void register_context_commands(CommandTable& t) {
  define(t, "get_sticky_context", get_sticky_context);
  define(t, "set_sticky_context", set_sticky_context, {"key", "value", "priority"});
  define(t, "remove_sticky_context", remove_sticky_context, {"key"});
  define(t, "get_project_context", get_project_context, {"sessionId"});
  define(t, "extract_context_before_compacting", extract_context_before_compacting, {"sessionId", "messagesJson"});
  define(t, "log_context_failure", log_context_failure, {"sessionId", "contextType", "expected", "actual"});
  define(t, "get_full_context", get_full_context, {"sessionId"});
  define(t, "list_sticky_context", list_sticky_context);
}

}  // namespace tandrel
