#pragma once
// Session and message operations on the connection, for the store's commands and for the bridge
// (result statistics, session reset, the resume id). The caller holds the Database lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace tandrel {

class Database;

// The session with that id, or nothing. Throws DbError (also for a row that does not map).
std::optional<Session> get_session(Database& db, std::string_view id);

// Writes claude_session_id, title, message_count, token_input, token_output, cost_usd, status and
// last_message of the record, and updated_at = now (local time); working_dir, created_at and the
// record's own updated_at are never written. No matching row is not an error. Throws DbError.
void update_session(Database& db, const Session& s);

// Inserts a new row with every column of the record. Throws DbError.
void insert_session(Database& db, const Session& s);

// The id stored under `setting::kActiveSessionId`, or nothing when the setting is absent, empty or cannot
// be read. Never throws.
std::optional<std::string> active_session_id(Database& db) noexcept;

// The session named by `setting::kActiveSessionId`, or nothing (setting absent/empty/unreadable, or no
// such session). Throws DbError only from reading the session.
std::optional<Session> get_active_session(Database& db);

// The bridge's answer statistics: on the session `id`, fill in claude_session_id when it has none,
// add one message, the cost and the token counts (each only when given), and write the record
// back. False when there is no such session or a step failed. Never throws.
bool add_result_to_session(Database& db, std::string_view id, const std::string& claude_session_id,
                           std::optional<double> cost, std::optional<std::int64_t> tokens_in,
                           std::optional<std::int64_t> tokens_out) noexcept;

// The bridge's session reset: sets the claude_session_id of the session `id` to null and writes
// it back. Answers whether the session was found (and then `previous` holds its old id). Never
// throws.
bool clear_claude_session_id(Database& db, std::string_view id, std::optional<std::string>& previous) noexcept;

// The claude_session_id of the most recently updated session of status "active", for resuming;
// nothing when there is none or on any database error. Never throws.
std::optional<std::string> newest_active_claude_session_id(Database& db) noexcept;

// INSERT OR REPLACE of one message. Throws DbError ("FOREIGN KEY constraint failed" for an
// unknown session).
void save_message(Database& db, const ChatMessage& m);

}  // namespace tandrel
