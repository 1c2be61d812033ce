// The lifecycle-hook commands: list, switch, fire and read the execution log.
#include "command/args.h"
#include "command/context.h"
#include "command/events.h"
#include "memory/command_groups.h"
#include "memory/hooks.h"
#include "util/time.h"

namespace tandrel {

void to_json(Json& j, const Hook& h) {
  j = Json::object();
  j["name"] = h.name;
  j["event"] = h.event;
  j["enabled"] = h.enabled;
  j["description"] = h.description;
}

void to_json(Json& j, const HookExecution& x) {
  j = Json::object();
  j["timestamp"] = x.timestamp;
  j["event"] = x.event;
  j["hook_name"] = x.hook_name;
  j["duration_ms"] = x.duration_ms;
  j["success"] = x.success;
  j["summary"] = x.summary;
}

namespace {

Shared<HookManager>& hook_manager(AppContext& app) {
  if (!app.hooks) throw CommandError("Hook-Manager nicht verfügbar");
  return *app.hooks;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json fire_hook(AppContext& app, Args& a) {
  auto event_name = a.get<std::string>("event");
  auto summary = a.get<std::string>("summary");
  auto event = hook_event_from_name(event_name);
  if (!event) throw CommandError("Unbekanntes Hook-Event: " + event_name);

  std::vector<std::string> fired;
  {
    auto hooks = hook_manager(app).lock();
    fired = hooks->fire(*event, summary, timefmt::now_utc());
  }
  // Announced after the lock is released; a failure to send changes nothing.
  if (app.events) {
    try {
      Json payload = Json::object();
      payload["event"] = hook_event_name(*event);
      payload["hooks"] = fired;
      payload["summary"] = summary;
      app.events->emit("hook-fired", dump(payload));
      if (const char* ui_event = hook_event_ui_event(*event)) {
        Json per_event = Json::object();
        per_event["hooks"] = fired;
        per_event["payload"] = summary;
        app.events->emit(ui_event, dump(per_event));
      }
    } catch (const std::exception&) {
    }
  }
  return fired;
}

Json get_hook_executions(AppContext& app, Args& a) {
  auto limit = a.get_opt<std::uint64_t>("limit").value_or(100);
  std::vector<HookExecution> recent;
  {
    auto hooks = hook_manager(app).lock();
    recent = hooks->recent(static_cast<std::size_t>(limit));
  }
  Json out = Json::array();
  for (const auto& x : recent) out.push_back(x);
  return out;
}

Json set_hook_enabled(AppContext& app, Args& a) {
  auto event = a.get<std::string>("event");
  auto hook_name = a.get<std::string>("hookName");
  auto enabled = a.get<bool>("enabled");
  return hook_manager(app).lock()->set_enabled(event, hook_name, enabled);
}

Json list_hooks(AppContext& app, Args&) {
  std::vector<Hook> all;
  {
    auto hooks = hook_manager(app).lock();
    all = hooks->all_hooks();
  }
  Json out = Json::array();
  for (const auto& h : all) out.push_back(h);
  return out;
}

}  // namespace

void register_hook_commands(CommandTable& t) {
  t.add("list_hooks", list_hooks);
  t.add("set_hook_enabled", set_hook_enabled);
  t.add("get_hook_executions", get_hook_executions);
  t.add("fire_hook", fire_hook);
}

}  // namespace tandrel
