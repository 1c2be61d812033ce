#include "command/dispatcher.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "command/args.h"
#include "command/context.h"
#include "runtime/runtime.h"
#include "util/gzip.h"
#include "util/json_dump.h"
#include "util/json_read.h"

namespace tandrel {
namespace {

// The arguments of one call, and for each argument whose value holds an object with a key given
// twice, that key (the arguments object itself lets the last one win).
struct ParsedArguments {
  Json value;
  std::vector<std::pair<std::string, std::string>> duplicate_fields;
};

ParsedArguments parse_arguments(std::string_view text) {
  ParsedArguments parsed{Json::object(), {}};
  if (text.empty()) return parsed;
  std::vector<json_read::Duplicate> duplicates;
  try {
    parsed.value =
        json_read::read(text,
                        {.top_level = json_read::DuplicateKeys::LastWins, .nested = json_read::DuplicateKeys::Note},
                        &duplicates);
  } catch (const json_read::Error&) {
    parsed.value = Json::value_t::discarded;
    return parsed;
  }
  // The first field per argument is all an argument error names: a long argument whose many
  // objects each repeat a key is copied once, not once per object.
  std::unordered_set<std::string_view> noted;
  for (auto& d : duplicates)
    if (d.root_member && noted.insert(*d.root_member).second)
      parsed.duplicate_fields.emplace_back(*d.root_member, std::move(d.key));
  return parsed;
}

Args prepare(const CommandEntry& entry, const CommandCall& call) {
  // Text that is not JSON (or is nested too deeply) is passed on as a raw value: every key
  // lookup then fails as an argument error, and commands without arguments run normally.
  ParsedArguments parsed = parse_arguments(call.args_json);
  Args a(entry.name, std::move(parsed.value), call.window_label, AnswerTarget{call.gzip_above});
  for (auto& [key, field] : parsed.duplicate_fields) a.note_duplicate_field(std::move(key), std::move(field));
  return a;
}

// Calls `body` and answers what it gives; no exception leaves it.
template <class Body>
void answering(const ReplyFn& reply, Body&& body) {
  try {
    body();
  } catch (const CommandError& e) {
    reply(false, e.text());
  } catch (const std::exception& e) {
    reply(false, e.what());
  } catch (...) {
    reply(false, "Unbekannter Fehler");
  }
}

void answer_json(const CommandCall& call, const ReplyFn& reply, const Json& value) {
  std::string text = dump_json(value);
  reply(true, call.gzip_above && text.size() > call.gzip_above ? gzip_json(text) : std::move(text));
}

void run_prepared(const CommandEntry& entry, AppContext& app, const CommandCall& call, Args& a, const ReplyFn& reply) {
  answering(reply, [&] {
    if (entry.text_fn) return reply(true, entry.text_fn(app, a));  // compressed while written
    answer_json(call, reply, entry.fn(app, a));
  });
}

// Runs one command body; no exception leaves it.
void run_command(const CommandEntry& entry, AppContext& app, const CommandCall& call, const ReplyFn& reply) {
  answering(reply, [&] {
    Args a = prepare(entry, call);
    run_prepared(entry, app, call, a, reply);
  });
}

}  // namespace

bool Dispatcher::invoke(CommandCall call, ReplyFn reply) {
  const CommandEntry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->mode == CommandMode::Inline || !app_.runtime) {
    run_command(*entry, app_, call, reply);
    return true;
  }
  if (entry->mode == CommandMode::Store) {
    // Answered here while the store is free; otherwise the call waits for it on a worker.
    std::optional<Args> waiting;
    answering(reply, [&] {
      Args a = prepare(*entry, call);
      if (auto value = entry->try_now(app_, a)) return answer_json(call, reply, *value);
      waiting.emplace(std::move(a));
    });
    if (!waiting) return true;
    app_.runtime->spawn([entry, &app = app_, call = std::move(call), a = std::move(*waiting),
                         reply = std::move(reply)]() mutable { run_prepared(*entry, app, call, a, reply); });
    return true;
  }
  auto job = [entry, &app = app_, call = std::move(call), reply = std::move(reply)] {
    run_command(*entry, app, call, reply);
  };
  if (entry->mode == CommandMode::Blocking)
    app_.runtime->spawn_blocking(entry->waits_on, std::move(job));
  else
    app_.runtime->spawn(std::move(job));
  return true;
}

Json Dispatcher::call(std::string_view name, const Json& args) {
  const CommandEntry* entry = table_.find(name);
  if (!entry) throw CommandError("Befehl " + std::string(name) + " nicht gefunden");
  Args a(entry->name, args);
  return entry->fn(app_, a);
}

}  // namespace tandrel
