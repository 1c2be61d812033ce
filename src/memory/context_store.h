#pragma once
// The context store: the sticky entries and the two companion tables, and the sticky-context
// text that goes with every chat message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/context_records.h"
#include "util/shared.h"

namespace tandrel {

class Database;

struct StickyEntry {
  std::string key;
  std::string value;
  std::int64_t priority = 2;
};

// What a sticky key stands for, by its beginning (exact bytes): "user_info", "cred:…",
// "project:…", "rule:…". The one rule for every reader of the sticky entries.
enum class StickyKind { UserInfo, Credential, Project, Rule, Other };
StickyKind sticky_kind(std::string_view key);

// The entries sorted by kind.
struct StickyContext {
  std::optional<std::string> user_info;
  std::vector<CredentialHint> active_credentials;
  std::optional<ProjectInfo> current_project;
  std::vector<std::string> critical_rules;
};

constexpr auto describe(std::type_identity<StickyContext>) {
  using C = StickyContext;
  return record<C>("StickyContext", field("user_info", &C::user_info),
                   field("active_credentials", &C::active_credentials), field("current_project", &C::current_project),
                   field("critical_rules", &C::critical_rules));
}

// One row of compacting_archive with its JSON columns as lists (the row's id is not part of it).
struct CompactingArchive {
  std::string session_id;
  std::string extracted_at;
  std::vector<Decision> decisions;
  std::vector<std::string> open_questions;
  std::vector<std::string> key_insights;
  std::vector<std::string> mentioned_files;
  std::vector<std::string> mentioned_tools;
};

constexpr auto describe(std::type_identity<CompactingArchive>) {
  using A = CompactingArchive;
  return record<A>("CompactingArchive", field("session_id", &A::session_id), field("extracted_at", &A::extracted_at),
                   field("decisions", &A::decisions), field("open_questions", &A::open_questions),
                   field("key_insights", &A::key_insights), field("mentioned_files", &A::mentioned_files),
                   field("mentioned_tools", &A::mentioned_tools));
}

// What `get_project_context` answers: the newest archive of a session, or empty lists.
struct ProjectContext {
  std::optional<std::string> claude_md_summary;  // always absent
  std::vector<Decision> decisions;
  std::vector<std::string> open_todos;
  std::vector<std::string> key_insights;
};

constexpr auto describe(std::type_identity<ProjectContext>) {
  using P = ProjectContext;
  return record<P>("ProjectContext", field("claude_md_summary", &P::claude_md_summary),
                   field("decisions", &P::decisions), field("open_todos", &P::open_todos),
                   field("key_insights", &P::key_insights));
}

// Creates sticky_context, compacting_archive and context_failures when missing; a failure is ignored.
void ensure_context_tables(Database& db);
// All sticky rows by ascending priority; throws DbError (also for a missing table, and for a
// priority that is not a 32-bit integer).
std::vector<StickyEntry> load_sticky_entries(Database& db);
// Sorts loaded entries into the structured context; values that do not read are passed over.
StickyContext build_sticky_context(const std::vector<StickyEntry>& entries);
// The "<critical-context>" block, or the empty text when there is nothing to show.
std::string format_sticky_context(const StickyContext& ctx);
// The newest archive row of a session (greatest extracted_at), or nothing; throws DbError.
// JSON columns that are NULL or do not read become empty lists.
std::optional<CompactingArchive> load_latest_archive(Database& db, std::string_view session_id);
// The "<project-context>" block of an archive, or the empty text.
std::string format_archive_context(const CompactingArchive& archive);
// The sticky-context text for the chat, or nothing (no store, no entries, a failed read, blank
// text). Never throws.
std::optional<std::string> build_sticky_context_text(Shared<Database>* db);

}  // namespace tandrel
