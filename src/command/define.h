#pragma once
// Defining a command from a plain function. Its parameters are either states and services the
// dispatcher hands in (a managed state as Shared<T>&, the Bridge&, EventSink&, const Paths&,
// Runtime&, WindowHost& or WindowHost* where a run without a shell is the command's own case,
// CallerWindow, AnswerTarget) or arguments, decoded in parameter order from the
// camelCase keys given with it; std::optional<T> marks an optional argument. The result is any
// JSON-writable value (void answers null). For example:
//
//   std::vector<ChatMessage> load_messages(Shared<Database>& db, std::string session_id);
//   define(t, "load_messages", load_messages, {"sessionId"});
//
// A command that waits on the outside world (HTTPS, a child program it waits for, the knowledge
// base, the bridge daemon, the IDE) is defined with the service it waits on. It runs on the
// blocking pool, so that a stalled peer never holds one of the runtime's workers, and within
// that service's share of the pool, so that it never holds every thread of it:
//
//   define(t, "check_for_update", check_for_update, Outside::UpdateServer);
//
// Include only from command sources: it pulls in nlohmann/json.
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "command/args.h"
#include "command/context.h"
#include "command/ts_name.h"

namespace tandrel {

// The label of the window whose page made the call (empty for in-process calls).
struct CallerWindow {
  std::string label;
};

namespace define_detail {

// What the dispatcher hands in, by parameter type; every other parameter is an argument.
template <class P>
struct Inject {
  static constexpr bool value = false;
};
template <>
struct Inject<EventSink&> {
  static constexpr bool value = true;
  static EventSink& get(AppContext& app, Args&) { return *app.events; }
};
template <>
struct Inject<const Paths&> {
  static constexpr bool value = true;
  static const Paths& get(AppContext& app, Args&) { return app.paths; }
};
template <>
struct Inject<Runtime&> {
  static constexpr bool value = true;
  static Runtime& get(AppContext& app, Args&) {
    if (!app.runtime) throw CommandError("Laufzeitumgebung nicht verfügbar");
    return *app.runtime;
  }
};
template <>
struct Inject<WindowHost&> {
  static constexpr bool value = true;
  static WindowHost& get(AppContext& app, Args&) {
    if (!app.windows) throw CommandError("Fenster nicht verfügbar");
    return *app.windows;
  }
};
template <>
struct Inject<WindowHost*> {
  static constexpr bool value = true;
  static WindowHost* get(AppContext& app, Args&) { return app.windows; }
};
template <>
struct Inject<Bridge&> {
  static constexpr bool value = true;
  static Bridge& get(AppContext& app, Args&) {
    if (!app.bridge) throw CommandError("Bridge-Zustand nicht verfügbar");
    return *app.bridge;
  }
};
template <>
struct Inject<CallerWindow> {
  static constexpr bool value = true;
  static CallerWindow get(AppContext&, Args& a) { return {a.caller_window()}; }
};
template <>
struct Inject<AnswerTarget> {
  static constexpr bool value = true;
  static AnswerTarget get(AppContext&, Args& a) { return a.answer_target(); }
};
template <class S>
struct Inject<Shared<S>&> {
  static constexpr bool value = true;
  static Shared<S>& get(AppContext& app, Args&) {
    auto& slot = app.*(StateSlot<S>::member);
    if (!slot) throw CommandError(StateSlot<S>::missing);
    return *slot;
  }
};

// A state its caller holds locked for the whole call (store commands, store/store_command.h).
template <class S>
  requires requires { StateSlot<S>::member; }
struct Inject<S&> {
  static constexpr bool value = true;
  static S& get(AppContext&, Args& a) { return a.held<S>(); }
};

template <class P>
inline constexpr bool injected_v = Inject<P>::value;

template <class... P>
constexpr std::size_t argument_count() {
  return (std::size_t{0} + ... + (injected_v<P> ? 0 : 1));
}

// Index among the arguments of the I-th parameter.
template <std::size_t I, class... P>
constexpr std::size_t argument_index() {
  constexpr bool flags[] = {!injected_v<P>..., false};
  std::size_t n = 0;
  for (std::size_t k = 0; k < I; ++k) n += flags[k] ? 1 : 0;
  return n;
}

template <class P, std::size_t I, std::size_t N, class... All>
decltype(auto) parameter(AppContext& app, Args& a, const std::array<const char*, N>& keys) {
  if constexpr (injected_v<P>) {
    return Inject<P>::get(app, a);
  } else {
    using T = std::remove_cvref_t<P>;
    const char* key = keys[argument_index<I, All...>()];
    if constexpr (jsonread::is_optional_v<T>)
      return a.get_opt<typename T::value_type>(key);
    else
      return a.get<T>(key);
  }
}

template <class R>
struct TextResult : std::false_type {};
template <class T>
struct TextResult<AnswerText<T>> : std::true_type {
  using Value = T;
};

template <class R, class... P, std::size_t N, std::size_t... I>
std::string call_text(R (*fn)(P...), AppContext& app, Args& a, const std::array<const char*, N>& keys,
                      std::index_sequence<I...>) {
  std::tuple<decltype(parameter<P, I, N, P...>(app, a, keys))...> values{parameter<P, I, N, P...>(app, a, keys)...};
  return std::apply(fn, std::move(values)).take();
}

template <class R, class... P, std::size_t N, std::size_t... I>
Json call(R (*fn)(P...), AppContext& app, Args& a, const std::array<const char*, N>& keys, std::index_sequence<I...>) {
  // Braced initialisation decodes the arguments left to right, in parameter order.
  std::tuple<decltype(parameter<P, I, N, P...>(app, a, keys))...> values{parameter<P, I, N, P...>(app, a, keys)...};
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::move(values));
    return nullptr;
  } else if constexpr (jsonread::is_optional_v<R>) {
    return json_or_null(std::apply(fn, std::move(values)));  // nlohmann writes no std::optional itself
  } else {
    return Json(std::apply(fn, std::move(values)));
  }
}

template <class R, class... P, std::size_t N>
CommandEntry entry(std::string name, R (*fn)(P...), std::array<const char*, N> keys, CommandMode mode,
                   Outside waits_on = {}) {
  static_assert(argument_count<P...>() == N, "one key per argument parameter, in parameter order");
  CommandEntry e;
  e.name = std::move(name);
  e.mode = mode;
  e.waits_on = waits_on;
  if constexpr (TextResult<R>::value) {
    e.text_fn = [fn, keys](AppContext& app, Args& a) {
      return call_text(fn, app, a, keys, std::index_sequence_for<P...>{});
    };
    e.fn = [text_fn = e.text_fn](AppContext& app, Args& a) { return Json::parse(text_fn(app, a)); };
  } else {
    e.fn = [fn, keys](AppContext& app, Args& a) { return call(fn, app, a, keys, std::index_sequence_for<P...>{}); };
  }
  std::size_t k = 0;
  [[maybe_unused]] auto declare = [&]<class T>(std::type_identity<T>) {
    if constexpr (!injected_v<T>) {
      using V = std::remove_cvref_t<T>;
      e.args.push_back({keys[k++], jsonread::is_optional_v<V>, &ts_name<V>});
    }
  };
  (declare(std::type_identity<P>{}), ...);
  if constexpr (TextResult<R>::value)
    e.result = &ts_name<typename TextResult<R>::Value>;
  else
    e.result = &ts_name<R>;
  return e;
}

}  // namespace define_detail

namespace define_detail {
template <std::size_t N>
std::array<const char*, N> key_array(const char* const (&keys)[N]) {
  std::array<const char*, N> k{};
  for (std::size_t i = 0; i < N; ++i) k[i] = keys[i];
  return k;
}
// A blocking command is defined with the service it waits on instead.
inline void require_service(CommandMode mode, const std::string& name) {
  if (mode == CommandMode::Blocking)
    throw std::logic_error("command " + name + ": name the outside service it waits on");
}
}  // namespace define_detail

template <class R, class... P, std::size_t N>
void define(CommandTable& t, std::string name, R (*fn)(P...), const char* const (&keys)[N],
            CommandMode mode = CommandMode::Task) {
  define_detail::require_service(mode, name);
  t.add(define_detail::entry(std::move(name), fn, define_detail::key_array(keys), mode));
}

// A command without arguments.
template <class R, class... P>
void define(CommandTable& t, std::string name, R (*fn)(P...), CommandMode mode = CommandMode::Task) {
  define_detail::require_service(mode, name);
  t.add(define_detail::entry(std::move(name), fn, std::array<const char*, 0>{}, mode));
}

// A command that waits on an outside service: run on the blocking pool within its share.
template <class R, class... P, std::size_t N>
void define(CommandTable& t, std::string name, R (*fn)(P...), const char* const (&keys)[N], Outside waits_on) {
  t.add(define_detail::entry(std::move(name), fn, define_detail::key_array(keys), CommandMode::Blocking, waits_on));
}

template <class R, class... P>
void define(CommandTable& t, std::string name, R (*fn)(P...), Outside waits_on) {
  t.add(define_detail::entry(std::move(name), fn, std::array<const char*, 0>{}, CommandMode::Blocking, waits_on));
}

}  // namespace tandrel
