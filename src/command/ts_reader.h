#pragma once
// The TypeScript reader of a record that the page gets as it was sent (the bridge daemon's
// payloads), for the UI's event map: a function that makes a value of the record's interface
// (command/ts_name.h) from whatever came. A member of another type is left out, and so is every
// member of what is not an object; a record inside is read by its own reader; integers must be
// safe integers, other numbers finite; an optional member keeps null; a JSON member is kept as it
// came. A member type without a check here does not compile.
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

// The reader functions written so far, by record name.
struct TsReaders {
  std::map<std::string, std::string> functions;
};

// The checks the readers call, written once before them.
inline constexpr const char* kTsReaderChecks =
    "const isObject = (v: unknown): v is Record<string, unknown> =>\n"
    "  typeof v === 'object' && v !== null && !Array.isArray(v);\n"
    "const isSafeInteger = (v: unknown): v is number => Number.isSafeInteger(v);\n"
    "const isFiniteNumber = (v: unknown): v is number => Number.isFinite(v);\n";

template <class>
inline constexpr bool ts_no_check = false;

// For a member type: test(v), a TypeScript condition that holds (and narrows v) when the value v
// has that type, and value(v), the value read from v once it holds.
template <class T>
struct TsCheck {
  static_assert(ts_no_check<T>, "no TypeScript check for this member type of a payload that is read");
};

template <Described T>
std::string ts_reader(TsReaders& readers);

template <>
struct TsCheck<std::string> {
  static std::string test(const std::string& v) { return "typeof " + v + " === 'string'"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
template <>
struct TsCheck<bool> {
  static std::string test(const std::string& v) { return "typeof " + v + " === 'boolean'"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T>
struct TsCheck<T> {
  static std::string test(const std::string& v) { return "isSafeInteger(" + v + ")"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
template <class T>
  requires std::is_floating_point_v<T>
struct TsCheck<T> {
  static std::string test(const std::string& v) { return "isFiniteNumber(" + v + ")"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
// Free-form JSON: any value that came.
template <>
struct TsCheck<Json> {
  static std::string test(const std::string& v) { return v + " !== undefined"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
// An object of free-form values, kept as it came.
template <>
struct TsCheck<std::map<std::string, Json>> {
  static std::string test(const std::string& v) { return "isObject(" + v + ")"; }
  static std::string value(const std::string& v, TsReaders&) { return v; }
};
template <class T>
struct TsCheck<std::optional<T>> {
  static std::string test(const std::string& v) { return v + " === null || " + TsCheck<T>::test(v); }
  static std::string value(const std::string& v, TsReaders& readers) {
    std::string inner = TsCheck<T>::value(v, readers);
    return inner == v ? v : v + " === null ? null : " + inner;
  }
};
template <Described T>
struct TsCheck<T> {
  static std::string test(const std::string& v) { return "isObject(" + v + ")"; }
  static std::string value(const std::string& v, TsReaders& readers) { return ts_reader<T>(readers) + "(" + v + ")"; }
};

// The name of T's reader ("readClaudeTokens"), written into `readers` unless it is there.
template <Described T>
std::string ts_reader(TsReaders& readers) {
  constexpr auto d = description<T>();
  const std::string name = d.name;
  const std::string reader = "read" + name;
  if (readers.functions.contains(name)) return reader;
  readers.functions[name];  // reserved first: a record may hold itself
  std::string body = fmt::format(
      "export function {}(raw: unknown): {} {{\n"
      "  const out: {} = {{}};\n"
      "  if (!isObject(raw)) return out;\n",
      reader, name, name);
  for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    static_assert(is_omittable_v<M>, "a reader leaves out what does not read: every member is Omittable");
    using Check = TsCheck<omitted_t<M>>;
    const std::string v = "raw." + std::string(f.name);
    body += fmt::format("  if ({}) out.{} = {};\n", Check::test(v), f.name, Check::value(v, readers));
  });
  body += "  return out;\n}";
  readers.functions[name] = std::move(body);
  return reader;
}

}  // namespace tandrel
