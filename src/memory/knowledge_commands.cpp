// The knowledge-base commands: search, entries, categories, hints, error patterns and the hint
// topic state.
#include <fmt/format.h>

#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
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
// The entry of `save_knowledge`, named as the argument errors call it.
template <>
struct Reader<NewKnowledge> {
  static NewKnowledge read(const Json& v) {
    if (!v.is_object()) mismatch(v, "struct NewKnowledge");
    NewKnowledge e;
    e.category = field<std::string>(v, "category");
    e.title = field<std::string>(v, "title");
    e.content = field<std::string>(v, "content");
    e.tags = field<std::optional<std::string>>(v, "tags");
    e.priority = field<std::optional<std::int32_t>>(v, "priority");
    e.source = field<std::optional<std::string>>(v, "source");
    return e;
  }
};
}  // namespace jsonread

namespace {

Json search_knowledge_cmd(AppContext&, Args& a) {
  auto query = a.get<std::string>("query");
  auto category = a.get_opt<std::string>("category");
  auto limit = a.get_opt<std::uint64_t>("limit").value_or(20);
  return search_knowledge(query, category, limit);
}

Json get_knowledge_cmd(AppContext&, Args& a) {
  auto id = a.get<std::int64_t>("id");
  auto entry = get_knowledge(id);
  return entry ? Json(*entry) : Json(nullptr);
}

Json save_knowledge_cmd(AppContext&, Args& a) {
  auto entry = a.get<NewKnowledge>("entry");
  return save_knowledge(entry);
}

Json get_knowledge_categories_cmd(AppContext&, Args&) { return knowledge_categories(); }

Json get_recent_knowledge_cmd(AppContext&, Args& a) {
  auto limit = a.get_opt<std::uint64_t>("limit").value_or(10);
  auto category = a.get_opt<std::string>("category");
  return recent_knowledge(limit, category);
}

Json test_knowledge_connection_cmd(AppContext&, Args&) { return test_knowledge_connection(); }

Json get_tool_hints_cmd(AppContext&, Args& a) {
  auto tool = a.get<std::string>("tool");
  auto command = a.get_opt<std::string>("command");
  auto context = a.get_opt<std::string>("context");
  return query_tool_hints(tool, command, context);
}

Json format_tool_hints_cmd(AppContext&, Args& a) {
  auto tool = a.get<std::string>("tool");
  auto command = a.get_opt<std::string>("command");
  auto context = a.get_opt<std::string>("context");
  return format_tool_hints(tool, command, context);
}

Json extract_message_keywords_cmd(AppContext&, Args& a) {
  auto message = a.get<std::string>("message");
  return extract_keywords(message);
}

Json get_session_hints_cmd(AppContext&, Args& a) {
  auto project = a.get_opt<std::string>("projectName");
  return build_session_hints(project);
}

Json auto_save_error_pattern_cmd(AppContext&, Args& a) {
  auto hash = a.get<std::string>("errorHash");
  auto message = a.get<std::string>("errorMessage");
  auto tool = a.get<std::string>("tool");
  auto count = a.get<std::int32_t>("occurrenceCount");
  return auto_save_error_pattern(hash, message, tool, count);
}

Json invalidate_kb_cache_cmd(AppContext&, Args&) {
  std::size_t removed = kb_hint_cache().clear();
  log::out(fmt::format("🗑️ KB-Cache invalidiert ({} Eintraege geloescht)", removed));
  return fmt::format("{} Cache-Eintraege geloescht", removed);
}

Json reset_kb_session_cmd(AppContext&, Args&) {
  reset_session_topic();
  return "Session-Topic zurückgesetzt";
}

Json get_kb_session_status_cmd(AppContext&, Args&) { return kb_session_status(); }

}  // namespace

void register_knowledge_commands(CommandTable& t) {
  t.add("search_knowledge", search_knowledge_cmd);
  t.add("get_knowledge", get_knowledge_cmd);
  t.add("save_knowledge", save_knowledge_cmd);
  t.add("get_knowledge_categories", get_knowledge_categories_cmd);
  t.add("get_recent_knowledge", get_recent_knowledge_cmd);
  t.add("test_knowledge_connection", test_knowledge_connection_cmd);
  t.add("get_tool_hints", get_tool_hints_cmd);
  t.add("format_tool_hints", format_tool_hints_cmd);
  t.add("extract_message_keywords", extract_message_keywords_cmd);
  t.add("get_session_hints", get_session_hints_cmd);
  t.add("auto_save_error_pattern", auto_save_error_pattern_cmd);
  t.add("invalidate_kb_cache", invalidate_kb_cache_cmd);
  t.add("reset_kb_session", reset_kb_session_cmd);
  t.add("get_kb_session_status", get_kb_session_status_cmd);
}

}  // namespace tandrel
