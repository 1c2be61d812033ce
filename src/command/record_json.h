#pragma once
// JSON for described records: every field in declaration order (an absent optional as null, an
// empty Omittable left out). Reading is command/record_read.h. Include only from sources that
// work with JSON.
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
    if constexpr (is_omittable_v<M>) {
      if (member) j[f.name] = *member;
    } else if constexpr (jsonread::is_optional_v<M>)
      j[f.name] = json_or_null(member);
    else
      j[f.name] = member;
  });
}

}  // namespace tandrel
