#include "command/command.h"

#include <algorithm>

#include <fmt/format.h>

#include "command/args.h"
#include "util/json_describe.h"

namespace tandrel {

void CommandTable::add(CommandEntry entry) {
  std::string key = entry.name;
  auto [it, inserted] = entries_.try_emplace(std::move(key), std::move(entry));
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [_, e] : entries_) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto* e : entries()) out.push_back(e->name);
  return out;
}

std::string typescript_command_map(const CommandTable& t) {
  TsTypes types;
  std::string commands;
  for (const auto* e : t.entries()) {
    commands += fmt::format("  {}: {{\n    args: {{", e->name);
    for (const auto& a : e->args) commands += fmt::format(" {}{}: {};", a.key, a.optional ? "?" : "", a.ts(types));
    commands += fmt::format("{}}};\n    result: {};\n  }};\n", e->args.empty() ? "" : " ", e->result(types));
  }
  std::string out =
      "// Written by the build from the application's command table: do not edit.\n"
      "// Per command its arguments (camelCase keys) and its result.\n\n";
  for (const auto& [name, body] : types.interfaces) out += fmt::format("export interface {} {}\n\n", name, body);
  out += "export interface Commands {\n" + commands + "}\n";
  return out;
}

namespace jsonread {
std::string describe(const Json& v) { return json_describe::describe(v, json_describe::kGerman); }

void mismatch(const Json& v, std::string_view expected) {
  throw JsonTypeError(fmt::format("ungültiger Typ: {}, erwartet {}", describe(v), expected));
}

void out_of_range(const Json& v, std::int64_t min, std::uint64_t max) {
  throw JsonTypeError(fmt::format("ungültiger Wert: {}, erwartet Ganzzahl von {} bis {}", describe(v), min, max));
}
}  // namespace jsonread

const Json* Args::lookup(const char* key) {
  if (!args_.is_object()) throw invalid(key, "die Argumente sind kein JSON-Objekt");
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

CommandError Args::missing(const char* key) const {
  return CommandError(fmt::format("Befehl {} fehlt das erforderliche Argument {}", command_, key));
}

void Args::refuse_duplicate_field(const char* key) const {
  auto it = duplicate_fields_.find(std::string_view(key));
  if (it != duplicate_fields_.end()) throw invalid(key, fmt::format("doppeltes Feld `{}`", it->second));
}

CommandError Args::invalid(const char* key, std::string_view reason) const {
  return CommandError(fmt::format("Ungültiges Argument `{}` für Befehl `{}`: {}", key, command_, reason));
}

}  // namespace tandrel
