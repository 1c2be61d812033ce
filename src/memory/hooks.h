#pragma once
// The lifecycle-hook state: hooks by event and the bounded log of their executions. Firing a
// hook only records and announces it; nothing runs.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/record.h"

namespace tandrel {

enum class HookEvent {
  SessionStart,
  PreToolUse,
  PostToolUse,
  BeforeCompacting,
  AfterCompacting,
  ContextFailure,
  AgentStarted
};

// Exact, case-sensitive names.
std::optional<HookEvent> hook_event_from_name(std::string_view name);
const char* hook_event_name(HookEvent e);
// All seven, in their fixed order.
const std::vector<HookEvent>& all_hook_events();

struct Hook {
  std::string name;
  std::string event;
  bool enabled = true;
  std::string description;
};

constexpr auto describe(std::type_identity<Hook>) {
  return record<Hook>("Hook", field("name", &Hook::name), field("event", &Hook::event),
                      field("enabled", &Hook::enabled), field("description", &Hook::description));
}

struct HookExecution {
  std::string timestamp;  // RFC 3339, UTC
  std::string event;
  std::string hook_name;
  std::uint64_t duration_ms = 0;
  bool success = true;
  std::string summary;
};

constexpr auto describe(std::type_identity<HookExecution>) {
  using X = HookExecution;
  return record<X>("HookExecution", field("timestamp", &X::timestamp), field("event", &X::event),
                   field("hook_name", &X::hook_name), field("duration_ms", &X::duration_ms),
                   field("success", &X::success), field("summary", &X::summary));
}

struct HookManager {
  std::map<std::string, std::vector<Hook>> hooks;
  std::deque<HookExecution> executions;  // oldest first
  std::size_t max_executions = 500;

  // The five default hooks, one per event, all enabled; no executions.
  static HookManager with_defaults();

  // Records one execution per enabled hook of the event (dropping the oldest records beyond
  // max_executions) and answers the names fired, in list order.
  std::vector<std::string> fire(HookEvent event, const std::string& summary, const std::string& timestamp);
  // Switches the first hook of that name; false when the event or the hook is unknown.
  bool set_enabled(std::string_view event, std::string_view hook_name, bool enabled);
  // The last `limit` records, oldest first.
  std::vector<HookExecution> recent(std::size_t limit) const;
  // Every hook, event by event in the fixed event order, each event's hooks in list order.
  std::vector<Hook> all_hooks() const;
};

}  // namespace tandrel
