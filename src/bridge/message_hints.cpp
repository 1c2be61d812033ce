#include "bridge/message_hints.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "command/command.h"
#include "memory/kb_session.h"
#include "memory/keywords.h"
#include "memory/knowledge_base.h"
#include "memory/session_hints.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace {

std::string join(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string build_message_hints(Shared<KnowledgeBase>& kb, std::string_view message, std::size_t max_hints) {
  const std::size_t max = std::min<std::size_t>(max_hints, 3);
  std::vector<std::string> keywords = extract_keywords(message);
  std::optional<std::string> project = detect_project(message);

  const KbTopicStep step = kb_session_note_message(project, keywords);
  if (step.project_changed)
    log::out(fmt::format("🔀 Projekt-Wechsel erkannt: {} → {} — Reset Hints",
                         text::debug_optional(step.previous_project), *project));
  const std::uint32_t count = step.message_count;
  std::string query;
  if (step.topic_keywords.size() > 3) {
    std::size_t n = step.topic_keywords.size();
    query = join(step.topic_keywords, n > 6 ? n - 6 : 0);
  } else if (!keywords.empty()) {
    query = join(keywords, 0);
  } else {
    query = std::string(text::cut_utf8(message, 100));
  }

  if (count % 3 != 1) return {};
  std::string search = project ? query + " " + *project : query;

  auto found = lookup_knowledge_hints(kb, {search, project, static_cast<std::int64_t>(max + 10)}, UnreadableHint::Skip);
  if (!found || found->empty()) return {};

  std::vector<KnowledgeHint>& hints = *found;
  std::vector<std::int64_t> ids;
  for (const auto& h : hints) ids.push_back(h.id);
  std::vector<std::int64_t> kept_ids = kb_session_take_unshown(ids, max);
  if (kept_ids.empty()) return {};
  std::vector<KnowledgeHint> kept;
  for (auto id : kept_ids)
    for (auto& h : hints)
      if (h.id == id) {
        kept.push_back(std::move(h));
        break;
      }

  std::string block = format_hint_block(kept);
  log::out(fmt::format("🔍 Smart Hints v2 für '{}': {} Treffer, {} Bytes", text::cut_utf8(search, 40), kept.size(),
                       block.size()));
  return block;
}

}  // namespace tandrel
