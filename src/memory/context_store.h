#pragma once
// The context store: the sticky entries and the two companion tables, and the sticky-context
// text that goes with every chat message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/context_records.h"

namespace tandrel {

class Database;
struct AppContext;

struct StickyEntry {
  std::string key;
  std::string value;
  std::int64_t priority = 2;
};

// What a sticky key stands for, by its beginning (exact bytes).
enum class StickyKind { UserInfo, Credential, Project, Rule, Other };
StickyKind sticky_kind(std::string_view key);

// The entries sorted by kind.
struct StickyContext {
  std::optional<std::string> user_info;
  std::vector<CredentialHint> active_credentials;
  std::optional<ProjectInfo> current_project;
  std::vector<std::string> critical_rules;
};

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
// The sticky-context text for the chat, or nothing (no entries, a failed read, blank text). Never throws.
std::optional<std::string> build_sticky_context_text(AppContext& app);

void to_json(Json& j, const StickyContext& ctx);
void to_json(Json& j, const CompactingArchive& archive);

}  // namespace tandrel
