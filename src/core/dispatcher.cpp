#include "core/dispatcher.h"

#include "core/args.h"
#include "core/context.h"
#include "shell/runtime.h"

namespace tandrel {
namespace {

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Arguments nested deeper than this are refused: writing such a value back (dump recurses)
// could exhaust a worker's stack.
constexpr int kMaxArgumentDepth = 256;
struct TooDeep {};

Json parse_arguments(std::string_view text) {
  if (text.empty()) return Json::object();
  try {
    return Json::parse(
        text,
        [](int depth, Json::parse_event_t, Json&) {
          if (depth > kMaxArgumentDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return Json::value_t::discarded;
  }
}

// Runs one command body; no exception leaves it.
void run_command(const CommandEntry& entry, AppContext& app, const CommandCall& call, const ReplyFn& reply) {
  try {
    // Text that is not JSON (or is nested too deeply) is passed on as a raw value: every key
    // lookup then fails as an argument error, and commands without arguments run normally.
    Args a(entry.name, parse_arguments(call.args_json), call.window_label);
    reply(true, dump(entry.fn(app, a)));
  } catch (const CommandError& e) {
    reply(false, e.what());
  } catch (const std::exception& e) {
    reply(false, e.what());
  } catch (...) {
    reply(false, "Unbekannter Fehler");
  }
}

}  // namespace

bool Dispatcher::invoke(CommandCall call, ReplyFn reply) {
  const CommandEntry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->mode == CommandMode::Inline || !app_.runtime) {
    run_command(*entry, app_, call, reply);
    return true;
  }
  app_.runtime->spawn([entry, &app = app_, call = std::move(call), reply = std::move(reply)] {
    run_command(*entry, app, call, reply);
  });
  return true;
}

Json Dispatcher::call(std::string_view name, const Json& args) {
  const CommandEntry* entry = table_.find(name);
  if (!entry) throw CommandError("Befehl " + std::string(name) + " nicht gefunden");
  Args a(entry->name, args);
  return entry->fn(app_, a);
}

}  // namespace tandrel
