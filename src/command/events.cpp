#include "command/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/emit.h"
#include "command/event_table.h"
#include "command/ts_name.h"
#include "command/ts_reader.h"
#include "util/json_dump.h"
#include "util/log.h"

namespace tandrel {

template <>
struct TsName<NoPayload> {
  static std::string get(TsTypes&) { return "null"; }
};

bool valid_event_name(std::string_view name, EventNameLetters letters) {
  if (name.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  std::int32_t i = 0, n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    bool alnum = letters == EventNameLetters::Unicode
                     ? u_isalnum(c) != 0
                     : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

void event_detail::deliver(EventSink* sink, const std::string& name, std::string payload_json) noexcept {
  if (!sink) return;
  try {
    sink->emit(name, std::move(payload_json));
  } catch (...) {
    log::ignored("an event that cannot be delivered is dropped");
  }
}

void event_detail::deliver_value(EventSink* sink, const std::string& name, const Json& payload) noexcept {
  if (!sink) return;
  try {
    deliver(sink, name, dump_json(payload));
  } catch (...) {
    log::ignored("an event whose payload cannot be written is dropped");
  }
}

void pass_on_daemon_event(EventSink* sink, std::string_view name, std::string payload_json) noexcept {
  if (!sink || !valid_event_name(name, EventNameLetters::Unicode)) return;
  try {
    event_detail::deliver(sink, std::string(name), std::move(payload_json));
  } catch (...) {
    log::ignored("a daemon event that cannot be passed on is dropped");
  }
}

namespace event_table_detail {

template <class... E>
constexpr bool names_unique(std::tuple<E...>*) {
  const std::string_view names[] = {E::name...};
  for (std::size_t i = 0; i < sizeof...(E); ++i)
    for (std::size_t j = i + 1; j < sizeof...(E); ++j)
      if (names[i] == names[j]) return false;
  return true;
}

// Lower-case words of letters and digits joined by hyphens.
template <class... E>
constexpr bool names_well_formed(std::tuple<E...>*) {
  for (std::string_view name : {E::name...}) {
    if (name.empty() || name.front() == '-' || name.back() == '-') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && name[i - 1] != '-');
      if (!ok) return false;
    }
  }
  return true;
}

// The record type inside a member, if any: Omittable<std::optional<ClaudeTokens>> holds one.
template <class M>
struct Inner {
  using type = M;
};
template <class T>
struct Inner<Omittable<T>> : Inner<T> {};
template <class T>
struct Inner<std::optional<T>> : Inner<T> {};

// A payload as the daemon may send it: every member, also of the records inside, may be missing.
template <class T>
constexpr bool all_omittable() {
  if constexpr (Described<T>) {
    bool all = true;
    for_each_field<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      all = all && is_omittable_v<M> && all_omittable<typename Inner<M>::type>();
    });
    return all;
  } else {
    return true;
  }
}

template <class... E>
constexpr bool daemon_payloads_omittable(std::tuple<E...>*) {
  return ((E::origin != EventOrigin::Daemon || all_omittable<typename E::payload>()) && ...);
}

}  // namespace event_table_detail

static_assert(event_table_detail::daemon_payloads_omittable(static_cast<EventTable*>(nullptr)),
              "every member of a payload the daemon sends is Omittable");
static_assert(event_table_detail::names_unique(static_cast<EventTable*>(nullptr)), "an event is listed twice");
static_assert(event_table_detail::names_well_formed(static_cast<EventTable*>(nullptr)),
              "event names are lower-case words joined by hyphens");

namespace {

// A member name as TypeScript takes it: bare when it is an identifier, else quoted.
std::string ts_key(std::string_view name) {
  bool identifier = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    identifier = identifier &&
                 ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
  return identifier ? std::string(name) : "'" + std::string(name) + "'";
}

template <class... E>
std::string events_body(TsTypes& types, std::tuple<E...>*) {
  std::string out;
  ((out += fmt::format("  {}: {};\n", ts_key(E::name), ts_name<typename E::payload>(types))), ...);
  return out;
}

// The table entry of a daemon event: its payload's reader, or for free-form JSON the value itself.
template <class E>
std::string daemon_reader_entry(TsReaders& readers) {
  if constexpr (E::origin != EventOrigin::Daemon) {
    return "";
  } else if constexpr (Described<typename E::payload>) {
    return fmt::format("  {}: {}", ts_key(E::name), ts_reader<typename E::payload>(readers));
  } else {
    static_assert(std::is_same_v<typename E::payload, Json>, "a daemon payload is a record or free-form JSON");
    return fmt::format("  {}: (raw) => raw", ts_key(E::name));
  }
}

template <class... E>
std::string daemon_readers_body(TsReaders& readers, std::tuple<E...>*) {
  std::string out;
  for (const std::string& entry : {daemon_reader_entry<E>(readers)...})
    if (!entry.empty()) out += (out.empty() ? "" : ",\n") + entry;
  return out;
}

}  // namespace

std::string typescript_event_map() {
  TsTypes types;
  const std::string events = events_body(types, static_cast<EventTable*>(nullptr));
  TsReaders readers;
  const std::string daemon_readers = daemon_readers_body(readers, static_cast<EventTable*>(nullptr));
  std::string out =
      "// Written by the build from the application's event table: do not edit.\n"
      "// Per event its payload. Payloads that come from the bridge daemon are passed on as they came,\n"
      "// so every member is optional there, and nothing has checked them: each has a reader\n"
      "// (`daemonPayloadReaders`, `readPayload`) that makes a value of its type from whatever came.\n"
      "// A member of another type is left out, and so is every member of what is not an object; a\n"
      "// record inside is read the same way; integers must be safe integers, other numbers finite;\n"
      "// an optional member keeps null; an `unknown` member is kept as it came. A reader makes one\n"
      "// object, the result, and one for each record inside.\n\n";
  for (const auto& [name, body] : types.interfaces) out += fmt::format("export interface {} {}\n\n", name, body);
  out += "export interface Events {\n" + events + "}\n\n";
  out +=
      "export type EventName = keyof Events;\n"
      "/** The payload of a named event; `unknown` for one not in the map. */\n"
      "export type PayloadOf<E extends string> = E extends EventName ? Events[E] : unknown;\n\n";
  out += std::string("// The checks of the readers.\n") + kTsReaderChecks + "\n";
  for (const auto& [name, body] : readers.functions) out += body + "\n\n";
  out +=
      "/** Per event of the bridge daemon the reader of its payload. */\n"
      "export const daemonPayloadReaders = {\n" +
      daemon_readers +
      "\n} satisfies { [E in EventName]?: (raw: unknown) => Events[E] };\n\n"
      "/** The events whose payloads the bridge daemon sends, passed on as they came. */\n"
      "export type DaemonEventName = keyof typeof daemonPayloadReaders;\n\n"
      "const readers: Partial<Record<EventName, (raw: unknown) => unknown>> = daemonPayloadReaders;\n\n"
      "/** A delivered payload as its event's type: a daemon event's read by its reader, any other's as it came. */\n"
      "export function readPayload<E extends EventName>(event: E, raw: unknown): Events[E] {\n"
      "  const read = readers[event];\n"
      "  return (read ? read(raw) : raw) as Events[E];\n"
      "}\n";
  return out;
}

}  // namespace tandrel
