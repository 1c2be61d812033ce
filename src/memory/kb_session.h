#pragma once
// The process-wide hint topic state (KB_SESSION).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/shared.h"

namespace tandrel {

struct KbSessionState {
  std::vector<std::string> topic_keywords;  // at most 20, oldest first, no duplicates
  std::vector<std::int64_t> shown_kb_ids;   // at most 30, oldest first
  std::optional<std::string> last_project;
  std::uint32_t message_count = 0;
};

// The one state of the process, created on first use.
Shared<KbSessionState>& kb_session();
// Back to the initial values; prints "🔄 Session-Topic zurückgesetzt (Smart Hints v2)".
void reset_session_topic();

// What one chat message did to the topic state.
struct KbTopicStep {
  bool project_changed = false;
  std::optional<std::string> previous_project;  // last_project before this message
  std::uint32_t message_count = 0;              // the count after this message
  std::vector<std::string> topic_keywords;      // the topic words after the merge
};

// The per-message steps on a state the caller holds: a change of project (clears the shown ids
// and the count), merging the keywords (the last 20 kept), counting (wraps at its maximum).
KbTopicStep note_message(KbSessionState& s, const std::optional<std::string>& project,
                         const std::vector<std::string>& keywords);
// Keeps, in order, the ids not shown yet, at most `max`, and records them (the last 30 kept).
std::vector<std::int64_t> take_unshown(KbSessionState& s, const std::vector<std::int64_t>& ids, std::size_t max);
// "Keywords: N | Shown: N | Messages: N | Project: name-or-none".
std::string session_status(const KbSessionState& s);

// The same on KB_SESSION, each within one hold of its mutex.
KbTopicStep kb_session_note_message(const std::optional<std::string>& project,
                                    const std::vector<std::string>& keywords);
std::vector<std::int64_t> kb_session_take_unshown(const std::vector<std::int64_t>& ids, std::size_t max);
std::string kb_session_status();

}  // namespace tandrel
