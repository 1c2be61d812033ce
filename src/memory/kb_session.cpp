#include "memory/kb_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"

namespace tandrel {
namespace {
constexpr std::size_t kMaxTopicKeywords = 20;
constexpr std::size_t kMaxShownIds = 30;

template <class T>
void keep_last(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
}
}  // namespace

Shared<KbSessionState>& kb_session() {
  static Shared<KbSessionState> state;
  return state;
}

void reset_session_topic() {
  {
    auto s = kb_session().lock();
    *s = KbSessionState{};
  }
  log::out("🔄 Session-Topic zurückgesetzt (Smart Hints v2)");
}

KbTopicStep note_message(KbSessionState& s, const std::optional<std::string>& project,
                         const std::vector<std::string>& keywords) {
  KbTopicStep step;
  step.previous_project = s.last_project;
  if (project && s.last_project != project) {
    step.project_changed = true;
    s.shown_kb_ids.clear();
    s.message_count = 0;
    s.last_project = project;
  }
  for (const auto& k : keywords)
    if (std::find(s.topic_keywords.begin(), s.topic_keywords.end(), k) == s.topic_keywords.end())
      s.topic_keywords.push_back(k);
  keep_last(s.topic_keywords, kMaxTopicKeywords);
  s.message_count += 1;  // unsigned: wraps to 0 after its maximum
  step.message_count = s.message_count;
  step.topic_keywords = s.topic_keywords;
  return step;
}

std::vector<std::int64_t> take_unshown(KbSessionState& s, const std::vector<std::int64_t>& ids, std::size_t max) {
  std::vector<std::int64_t> kept;
  for (auto id : ids) {
    if (kept.size() >= max) break;
    if (std::find(s.shown_kb_ids.begin(), s.shown_kb_ids.end(), id) != s.shown_kb_ids.end()) continue;
    kept.push_back(id);
  }
  s.shown_kb_ids.insert(s.shown_kb_ids.end(), kept.begin(), kept.end());
  keep_last(s.shown_kb_ids, kMaxShownIds);
  return kept;
}

std::string session_status(const KbSessionState& s) {
  return fmt::format("Keywords: {} | Shown: {} | Messages: {} | Project: {}", s.topic_keywords.size(),
                     s.shown_kb_ids.size(), s.message_count, s.last_project.value_or("none"));
}

KbTopicStep kb_session_note_message(const std::optional<std::string>& project,
                                    const std::vector<std::string>& keywords) {
  auto s = kb_session().lock();
  return note_message(*s, project, keywords);
}

std::vector<std::int64_t> kb_session_take_unshown(const std::vector<std::int64_t>& ids, std::size_t max) {
  auto s = kb_session().lock();
  return take_unshown(*s, ids, max);
}

std::string kb_session_status() {
  auto s = kb_session().lock();
  return session_status(*s);
}

}  // namespace tandrel
