#pragma once
// The process-wide hint topic state (KB_SESSION).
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

}  // namespace tandrel
