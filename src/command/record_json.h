#pragma once
// JSON for described records: every field in declaration order (an absent optional as null),
// and reading by the field rules of command arguments (a required field must be present, an
// optional one may be absent or null). Include only from sources that work with JSON.
#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

#include "command/args.h"
#include "command/record.h"

// An optional value (a command's result, a payload member) is its value or null.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& v) {
    if (v)
      j = *v;
    else
      j = nullptr;
  }
};
}  // namespace nlohmann

namespace tandrel {

template <Described T>
void to_json(Json& j, const T& value) {
  j = Json::object();
  for_each_field<T>([&](const auto& f) {
    const auto& member = value.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (jsonread::is_optional_v<M>)
      j[f.name] = json_or_null(member);
    else
      j[f.name] = member;
  });
}

template <Described T>
void read_json(const Json& j, T& out) {
  for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    out.*(f.member) = jsonread::field<M>(j, f.name);
  });
}

}  // namespace tandrel
