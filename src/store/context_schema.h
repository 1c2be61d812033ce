#pragma once
// The memory system's context tables (sticky entries, compaction archive, context failures).
// They are not part of the main schema; whoever writes them first runs this batch. It is kept
// here, below both the store and the memory system, so that the project switch can make sure
// sticky_context exists without the store depending on the memory system.
namespace tandrel {

inline constexpr const char* kContextSchema = R"SQL(
-- Sticky Context (Schicht 1)
CREATE TABLE IF NOT EXISTS sticky_context (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    priority INTEGER DEFAULT 2,
    updated_at TEXT NOT NULL
);
-- Compacting-Archiv
CREATE TABLE IF NOT EXISTS compacting_archive (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    extracted_at TEXT NOT NULL,
    decisions TEXT,
    open_questions TEXT,
    key_insights TEXT,
    mentioned_files TEXT,
    mentioned_tools TEXT
);
CREATE INDEX IF NOT EXISTS idx_archive_session ON compacting_archive(session_id);
-- Context-Failures (für Prompt-Optimierung)
CREATE TABLE IF NOT EXISTS context_failures (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    context_type TEXT NOT NULL,
    expected TEXT,
    actual TEXT,
    resolved INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_failures_session ON context_failures(session_id);
)SQL";

}  // namespace tandrel
