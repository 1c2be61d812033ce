// The lifecycle-hook commands: list, switch, fire and read the execution log.
#include "command/args.h"
#include "command/define.h"
#include "command/events.h"
#include "command/record_json.h"
#include "memory/command_groups.h"
#include "memory/hooks.h"
#include "util/time.h"

namespace tandrel {
namespace {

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
  Json payload = Json::object();
  payload["event"] = hook_event_name(*event);
  payload["hooks"] = fired;
  payload["summary"] = summary;
  emit_event(&events, "hook-fired", payload);
  if (const char* ui_event = hook_event_ui_event(*event)) {
    Json per_event = Json::object();
    per_event["hooks"] = fired;
    per_event["payload"] = summary;
    emit_event(&events, ui_event, per_event);
  }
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
