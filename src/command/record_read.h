#pragma once
// The one reader of described records from JSON. What it takes and how it words a refusal are
// its rules; the rules of command arguments are in command/args.h, the bridge protocol and the
// context store bring their own. Include only from sources that work with JSON.
//
// Rules is a type with
//   void not_a_record(const Json& v, const char* record) const;    // throws
//   void missing(const char* field) const;                         // throws
//   void check_once(const Json& object, const char* field) const;  // throws when given twice
//   template <class M> M value(const Json& v, const char* field) const;  // one present member
// and, where an array of every field value by position may stand for the object,
//   bool array_form;                                               // whether it may here
//   void wrong_length(const Json& v, const char* record, std::size_t fields) const;  // throws
//
// A member that may be absent (std::optional, Omittable) is empty when its key is missing; any
// other missing key is refused.
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

namespace record_read_detail {
template <class M>
inline constexpr bool may_be_absent = is_omittable_v<M>;
template <class T>
inline constexpr bool may_be_absent<std::optional<T>> = true;
}  // namespace record_read_detail

template <class Rules>
concept TakesArrayForm = requires(const Rules& r, const Json& v) {
  { r.array_form } -> std::convertible_to<bool>;
  r.wrong_length(v, "", std::size_t{});
};

template <Described T, class Rules>
T read_record(const Json& v, const Rules& rules) {
  constexpr auto d = description<T>();
  T out{};
  if (v.is_object()) {
    for_each_field<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      auto it = v.find(f.name);
      if (it == v.end()) {
        if constexpr (!record_read_detail::may_be_absent<M>) rules.missing(f.name);
      } else {
        rules.check_once(v, f.name);
        out.*(f.member) = rules.template value<M>(*it, f.name);
      }
    });
    return out;
  }
  if constexpr (TakesArrayForm<Rules>) {
    if (rules.array_form && v.is_array()) {
      if (v.size() != d.size) rules.wrong_length(v, d.name, d.size);
      std::size_t i = 0;
      for_each_field<T>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        out.*(f.member) = rules.template value<M>(v[i++], f.name);
      });
      return out;
    }
  }
  rules.not_a_record(v, d.name);
  return out;
}

}  // namespace tandrel
