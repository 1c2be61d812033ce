#pragma once
// Knowledge-base hints for a tool use (a shell command, a file read or written).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/knowledge_base.h"

namespace tandrel {

// The tool name, the tags its command calls for and up to ten longer words of the context.
std::string tool_hint_search_text(const std::string& tool, const std::optional<std::string>& command,
                                  const std::optional<std::string>& context);
// At most three matching active entries, largest priority first.
std::vector<KnowledgeEntry> query_tool_hints(Shared<KnowledgeBase>& kb, const std::string& tool,
                                             const std::optional<std::string>& command,
                                             const std::optional<std::string>& context);
// The entries as a "<knowledge-hints>" block, or the empty text when none matched.
std::string format_tool_hints(Shared<KnowledgeBase>& kb, const std::string& tool,
                              const std::optional<std::string>& command, const std::optional<std::string>& context);
// The content as the block shows it: whole up to 300 bytes, else cut after the character that
// straddles byte 300 and "..." appended.
std::string shorten_hint_content(std::string_view content);

}  // namespace tandrel
