#pragma once
// The TypeScript name of a C++ argument or result type, for the UI's command map. Records
// (command/record.h) become named interfaces; a type that has no name here does not compile
// as an argument or result.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

template <class T>
struct TsName;

template <class T>
std::string ts_name(TsTypes& types) {
  return TsName<std::remove_cvref_t<T>>::get(types);
}

namespace ts_detail {
// A union inside an array or record type needs parentheses.
inline std::string grouped(std::string t) { return t.find(' ') == std::string::npos ? t : "(" + t + ")"; }
}  // namespace ts_detail

template <>
struct TsName<void> {
  static std::string get(TsTypes&) { return "null"; }
};
template <>
struct TsName<std::nullptr_t> {
  static std::string get(TsTypes&) { return "null"; }
};
template <>
struct TsName<std::string> {
  static std::string get(TsTypes&) { return "string"; }
};
template <>
struct TsName<bool> {
  static std::string get(TsTypes&) { return "boolean"; }
};
template <class T>
  requires std::is_arithmetic_v<T>
struct TsName<T> {
  static std::string get(TsTypes&) { return "number"; }
};
// Free-form JSON: the command or the UI gives it meaning.
template <>
struct TsName<Json> {
  static std::string get(TsTypes&) { return "unknown"; }
};
template <>
struct TsName<nlohmann::json> {
  static std::string get(TsTypes&) { return "unknown"; }
};
template <class T>
struct TsName<std::optional<T>> {
  static std::string get(TsTypes& t) { return ts_name<T>(t) + " | null"; }
};
template <class T>
struct TsName<std::vector<T>> {
  static std::string get(TsTypes& t) { return ts_detail::grouped(ts_name<T>(t)) + "[]"; }
};
// A fixed row of values, written as a JSON array.
template <class... T>
struct TsName<std::tuple<T...>> {
  static std::string get(TsTypes& t) {
    std::string out;
    ((out += (out.empty() ? "" : ", ") + ts_name<T>(t)), ...);
    return "[" + out + "]";
  }
};
template <class T>
struct TsName<std::map<std::string, T>> {
  static std::string get(TsTypes& t) { return "Record<string, " + ts_name<T>(t) + ">"; }
};

template <Described T>
struct TsName<T> {
  static std::string get(TsTypes& t) {
    constexpr auto d = description<T>();
    std::string name = d.name;
    if (!t.interfaces.contains(name)) {
      t.interfaces[name];  // reserved first: a record may name itself
      std::string body = "{\n";
      for_each_field<T>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        if constexpr (is_omittable_v<M>)
          body += "  " + std::string(f.name) + "?: " + ts_name<omitted_t<M>>(t) + ";\n";
        else
          body += "  " + std::string(f.name) + ": " + ts_name<M>(t) + ";\n";
      });
      body += "}";
      t.interfaces[name] = std::move(body);
    }
    return name;
  }
};

}  // namespace tandrel
