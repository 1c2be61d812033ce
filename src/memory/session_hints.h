#pragma once
// Proactive knowledge-base hints for a project at the start of a conversation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/shared.h"

namespace tandrel {

struct KnowledgeBase;

// A "<knowledge-hints>" block (possibly empty); throws CommandError with the client's text
// when the query fails. A timeout or a failed connection gives the empty text.
std::string build_session_hints(Shared<KnowledgeBase>& kb, const std::optional<std::string>& project_name);

// The search text for a project: its name and the extra terms it calls for, then
// "fehler workaround aktiv".
std::string session_hint_search_text(const std::optional<std::string>& project_name);

// One hint row as the hint queries read it.
struct KnowledgeHint {
  std::int64_t id = 0;
  std::string category;
  std::string title;
  std::string content_preview;
  std::optional<std::string> tags;
};

// One hint lookup: the active entries whose title, content or tags match `search` (full text),
// largest priority first, then the best match; with a project, the entries tagged with it come
// before all others.
struct HintQuery {
  std::string search;
  std::optional<std::string> project;
  std::int64_t limit = 0;
};
// A row that does not read as a hint (a NULL or a value of another type, text that is no UTF-8)
// fails the lookup, or is left out (then only the cell types are checked).
enum class UnreadableHint { Fail, Skip };

// The one query of the session and the message hints, on a connection of its own (see
// connect_for_hints): nothing when there is none, closed again before it answers. A failed query
// (and, with Fail, an unreadable row) throws CommandError with the client's text.
std::optional<std::vector<KnowledgeHint>> lookup_knowledge_hints(Shared<KnowledgeBase>& kb, const HintQuery& query,
                                                                 UnreadableHint unreadable);

// "<knowledge-hints>", "Relevante KB-Einträge (N Treffer):", per hint an empty line, "**#id** [category] title",
// the preview and "Tags: …" (only for non-empty tags), then "</knowledge-hints>"; joined by "\n".
std::string format_hint_block(const std::vector<KnowledgeHint>& hints);

}  // namespace tandrel
