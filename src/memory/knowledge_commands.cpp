// The knowledge-base commands: search, entries, categories, hints, error patterns and the hint
// topic state.
#include <fmt/format.h>

#include "command/args.h"
#include "command/define.h"
#include "command/record_json.h"
#include "memory/error_patterns.h"
#include "memory/kb_hint_cache.h"
#include "memory/kb_session.h"
#include "memory/keywords.h"
#include "memory/knowledge_base.h"
#include "memory/session_hints.h"
#include "memory/tool_hints.h"
#include "util/log.h"

namespace tandrel {

namespace jsonread {
// The entry of `save_knowledge`: a value that is no object is named as the argument errors call it.
template <>
struct Reader<NewKnowledge> {
  static NewKnowledge read(const Json& v) { return read_record<NewKnowledge>(v, ArgumentRules{.named = true}); }
};
}  // namespace jsonread

namespace {

std::vector<std::string> extract_message_keywords(const std::string& message) { return extract_keywords(message); }

std::string invalidate_kb_cache() {
  std::size_t removed = kb_hint_cache().clear();
  log::out(fmt::format("🗑️ KB-Cache invalidiert ({} Eintraege geloescht)", removed));
  return fmt::format("{} Cache-Eintraege geloescht", removed);
}

std::string reset_kb_session() {
  reset_session_topic();
  return "Session-Topic zurückgesetzt";
}

}  // namespace

void register_knowledge_commands(CommandTable& t) {
  define(t, "search_knowledge", search_knowledge, {"query", "category", "limit"}, Outside::KnowledgeBase);
  define(t, "get_knowledge", get_knowledge, {"id"}, Outside::KnowledgeBase);
  define(t, "save_knowledge", save_knowledge, {"entry"}, Outside::KnowledgeBase);
  define(t, "get_knowledge_categories", knowledge_categories, Outside::KnowledgeBase);
  define(t, "get_recent_knowledge", recent_knowledge, {"limit", "category"}, Outside::KnowledgeBase);
  define(t, "test_knowledge_connection", test_knowledge_connection, Outside::KnowledgeBase);
  define(t, "get_tool_hints", query_tool_hints, {"tool", "command", "context"}, Outside::KnowledgeBase);
  define(t, "format_tool_hints", format_tool_hints, {"tool", "command", "context"}, Outside::KnowledgeBase);
  define(t, "extract_message_keywords", extract_message_keywords, {"message"});
  define(t, "get_session_hints", build_session_hints, {"projectName"}, Outside::KnowledgeBase);
  define(t, "auto_save_error_pattern", auto_save_error_pattern,
         {"errorHash", "errorMessage", "tool", "occurrenceCount"}, Outside::KnowledgeBase);
  define(t, "invalidate_kb_cache", invalidate_kb_cache);
  define(t, "reset_kb_session", reset_kb_session);
  define(t, "get_kb_session_status", kb_session_status);
}

}  // namespace tandrel
