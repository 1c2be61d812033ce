// The lifecycle-hook commands: list, switch, fire and read the execution log.
#include "command/args.h"
#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "memory/command_groups.h"
#include "memory/hooks.h"
#include "util/time.h"

namespace tandrel {
namespace {

// The announcement of a hook event under its own name, for the events that have one.
void announce(EventSink& events, HookEvent event, const HookEventPayload& payload) {
  switch (event) {
    case HookEvent::SessionStart: return emit<"hook-session-start">(&events, payload);
    case HookEvent::PreToolUse: return emit<"hook-pre-tool-use">(&events, payload);
    case HookEvent::PostToolUse: return emit<"hook-post-tool-use">(&events, payload);
    case HookEvent::BeforeCompacting: return emit<"hook-before-compacting">(&events, payload);
    case HookEvent::AfterCompacting: return emit<"hook-after-compacting">(&events, payload);
    case HookEvent::ContextFailure:
    case HookEvent::AgentStarted: return;
  }
}

std::vector<std::string> fire_hook(const std::string& event_name, const std::string& summary,
                                   Shared<HookManager>& manager, EventSink& events) {
  auto event = hook_event_from_name(event_name);
  if (!event) throw CommandError("Unbekanntes Hook-Event: " + event_name);

  std::vector<std::string> fired;
  {
    auto hooks = manager.lock();
    fired = hooks->fire(*event, summary, timefmt::now_utc());
  }
  // Announced after the lock is released.
  emit<"hook-fired">(&events, HookFiredPayload{hook_event_name(*event), fired, summary});
  announce(events, *event, HookEventPayload{fired, summary});
  return fired;
}

std::vector<HookExecution> get_hook_executions(std::optional<std::uint64_t> limit, Shared<HookManager>& manager) {
  auto hooks = manager.lock();
  return hooks->recent(static_cast<std::size_t>(limit.value_or(100)));
}

bool set_hook_enabled(const std::string& event, const std::string& hook_name, bool enabled,
                      Shared<HookManager>& manager) {
  return manager.lock()->set_enabled(event, hook_name, enabled);
}

std::vector<Hook> list_hooks(Shared<HookManager>& manager) {
  auto hooks = manager.lock();
  return hooks->all_hooks();
}

}  // namespace

void register_hook_commands(CommandTable& t) {
  define(t, "list_hooks", list_hooks);
  define(t, "set_hook_enabled", set_hook_enabled, {"event", "hookName", "enabled"});
  define(t, "get_hook_executions", get_hook_executions, {"limit"});
  define(t, "fire_hook", fire_hook, {"event", "summary"});
}

}  // namespace tandrel
