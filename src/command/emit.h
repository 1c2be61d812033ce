#pragma once
// Sending events: only the names of the event table (command/event_table.h), each with its
// payload.
//
//   emit<"agents-stopped">(&events);                 // an event without payload
//   emit<"queue-flushed">(&events, n);               // one with its payload
//   pass_on<"claude-text">(&events, payload_text);   // a daemon event's payload as it came
//
// (`events` is the EventSink& a command function is given; a null sink sends nothing.)
//
// A name that is not in the table, a payload of another type, or a daemon event sent as one of
// the backend's own does not compile. Include only from sources that work with JSON.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <type_traits>

#include "command/event_table.h"
#include "command/events.h"
#include "command/record_json.h"
#include "util/log.h"

namespace tandrel {

namespace event_detail {

// The table's name of `Key` as the sink takes it, made once.
template <EventKey Key>
const std::string& name_text() {
  static const std::string name(Key.view());
  return name;
}

inline constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Whether record R has the members of S: the same names with the same value types, in the same
// order (an optional member is written as null, one S may leave out is not written, so the two
// do not match).
template <class R, class S>
constexpr bool same_members() {
  if constexpr (!Described<R> || !Described<S>) {
    return false;
  } else {
    constexpr auto r = description<R>();
    constexpr auto s = description<S>();
    if constexpr (r.size != s.size) {
      return false;
    } else {
      return []<std::size_t... I>(std::index_sequence<I...>) {
        constexpr auto rf = description<R>().fields;
        constexpr auto sf = description<S>().fields;
        return ((same_text(std::get<I>(rf).name, std::get<I>(sf).name) &&
                 std::is_same_v<typename std::tuple_element_t<I, decltype(rf)>::Member,
                                typename std::tuple_element_t<I, decltype(sf)>::Member>) &&
                ...);
      }(std::make_index_sequence<r.size>{});
    }
  }
}

// Whether a value of type V may be sent as payload P.
template <class V, class P>
constexpr bool fits() {
  if constexpr (std::is_same_v<V, P>)
    return true;
  else if constexpr (std::is_same_v<P, std::string>)
    return std::is_convertible_v<const V&, std::string_view>;
  else
    return same_members<V, P>();
}

void deliver_value(EventSink* sink, const std::string& name, const Json& payload) noexcept;

}  // namespace event_detail

// Sends event `Key`, which carries no payload.
template <EventKey Key>
void emit(EventSink* sink) noexcept {
  using E = listed_event_t<Key>;
  static_assert(!std::is_same_v<E, UnlistedEvent>, "no event of this name in the event table (command/event_table.h)");
  if constexpr (!std::is_same_v<E, UnlistedEvent>) {
    static_assert(E::origin == EventOrigin::App, "only the backend's own events are emitted");
    static_assert(std::is_same_v<typename E::payload, NoPayload>, "this event carries a payload");
    event_detail::deliver(sink, event_detail::name_text<Key>(), "null");
  }
}

// Sends event `Key` with `payload`: the table's payload type, or a record with its members.
template <EventKey Key, class V>
void emit(EventSink* sink, const V& payload) noexcept {
  using E = listed_event_t<Key>;
  static_assert(!std::is_same_v<E, UnlistedEvent>, "no event of this name in the event table (command/event_table.h)");
  if constexpr (!std::is_same_v<E, UnlistedEvent>) {
    using P = typename E::payload;
    static_assert(E::origin == EventOrigin::App, "only the backend's own events are emitted");
    static_assert(!std::is_same_v<P, NoPayload>, "this event carries no payload");
    static_assert(event_detail::fits<V, P>(), "not the payload the event table gives this event");
    if (!sink) return;
    try {
      Json value;
      if constexpr (std::is_same_v<P, std::string>)
        value = std::string(std::string_view(payload));
      else
        value = payload;
      event_detail::deliver_value(sink, event_detail::name_text<Key>(), value);
    } catch (...) {
      log::ignored("an event whose payload cannot be written is dropped");
    }
  }
}

// Passes on the payload of daemon event `Key` as the daemon wrote it.
template <EventKey Key>
void pass_on(EventSink* sink, std::string payload_json) noexcept {
  using E = listed_event_t<Key>;
  static_assert(!std::is_same_v<E, UnlistedEvent>, "no event of this name in the event table (command/event_table.h)");
  if constexpr (!std::is_same_v<E, UnlistedEvent>) {
    static_assert(E::origin == EventOrigin::Daemon, "only the daemon's events are passed on as they came");
    event_detail::deliver(sink, event_detail::name_text<Key>(), std::move(payload_json));
  }
}

}  // namespace tandrel
