#pragma once
// Proactive knowledge-base hints for a project at the start of a conversation.
#include <optional>
#include <string>

namespace tandrel {

// A "<knowledge-hints>" block (possibly empty); throws CommandError with the client's text
// when the query fails. A timeout or a failed connection gives the empty text.
std::string build_session_hints(const std::optional<std::string>& project_name);

}  // namespace tandrel
