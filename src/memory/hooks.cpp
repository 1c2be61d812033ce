#include "memory/hooks.h"

#include <algorithm>
#include <array>

namespace tandrel {
namespace {

struct EventInfo {
  HookEvent event;
  const char* name;
};
constexpr std::array<EventInfo, 7> kEvents{{
    {HookEvent::SessionStart, "SessionStart"},
    {HookEvent::PreToolUse, "PreToolUse"},
    {HookEvent::PostToolUse, "PostToolUse"},
    {HookEvent::BeforeCompacting, "BeforeCompacting"},
    {HookEvent::AfterCompacting, "AfterCompacting"},
    {HookEvent::ContextFailure, "ContextFailure"},
    {HookEvent::AgentStarted, "AgentStarted"},
}};

const EventInfo& info(HookEvent e) {
  for (const auto& i : kEvents)
    if (i.event == e) return i;
  return kEvents[0];
}

}  // namespace

std::optional<HookEvent> hook_event_from_name(std::string_view name) {
  for (const auto& i : kEvents)
    if (name == i.name) return i.event;
  return std::nullopt;
}

const char* hook_event_name(HookEvent e) { return info(e).name; }

const std::vector<HookEvent>& all_hook_events() {
  static const std::vector<HookEvent> all = [] {
    std::vector<HookEvent> v;
    for (const auto& i : kEvents) v.push_back(i.event);
    return v;
  }();
  return all;
}

HookManager HookManager::with_defaults() {
  HookManager m;
  const Hook defaults[] = {
      {"load-sticky-context", "SessionStart", true, "Laedt Sticky-Context bei Session-Start"},
      {"inject-knowledge-hints", "PreToolUse", true, "Injiziert relevante KB-Eintraege vor Tool-Ausfuehrung"},
      {"save-failure-pattern", "PostToolUse", true, "Speichert Fehler-Pattern nach fehlgeschlagenen Tools"},
      {"extract-critical-context", "BeforeCompacting", true, "Extrahiert kritischen Kontext vor Compacting"},
      {"reinject-context", "AfterCompacting", true, "Injiziert Sticky+Project-Context nach Compacting"},
  };
  for (const Hook& h : defaults) m.hooks[h.event].push_back(h);
  return m;
}

std::vector<std::string> HookManager::fire(HookEvent event, const std::string& summary, const std::string& timestamp) {
  std::vector<std::string> fired;
  auto it = hooks.find(hook_event_name(event));
  if (it == hooks.end()) return fired;
  for (const Hook& h : it->second) {
    if (!h.enabled) continue;
    fired.push_back(h.name);
    executions.push_back({timestamp, h.event, h.name, 0, true, summary});
    while (executions.size() > max_executions) executions.pop_front();
  }
  return fired;
}

bool HookManager::set_enabled(std::string_view event, std::string_view hook_name, bool enabled) {
  auto it = hooks.find(std::string(event));
  if (it == hooks.end()) return false;
  for (Hook& h : it->second) {
    if (h.name == hook_name) {
      h.enabled = enabled;
      return true;
    }
  }
  return false;
}

std::vector<HookExecution> HookManager::recent(std::size_t limit) const {
  std::size_t n = std::min(limit, executions.size());
  return {executions.end() - static_cast<std::ptrdiff_t>(n), executions.end()};
}

std::vector<Hook> HookManager::all_hooks() const {
  std::vector<Hook> out;
  for (HookEvent e : all_hook_events()) {
    auto it = hooks.find(hook_event_name(e));
    if (it == hooks.end()) continue;
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  // Lists filed under a name outside the fixed events (none by default) come last.
  for (const auto& [name, list] : hooks) {
    if (hook_event_from_name(name)) continue;
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

}  // namespace tandrel
