#pragma once
// One description per record: its fields (JSON name, member, database column) in declaration
// order. JSON writing and reading (command/record_json.h), the TypeScript interface (the command
// map) and the store's row mapping are all driven from it.
//
// A record type T is described by a function found by argument-dependent lookup:
//   constexpr auto describe(std::type_identity<T>) {
//     return record<T>("T", field("id", &T::id), field("title", &T::title), …);
//   }
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tandrel {

// A member its sender may leave out altogether (TypeScript `key?: T`), as the bridge daemon may
// with any member of the payloads it sends: written only when it holds a value, where an empty
// std::optional is written as null.
template <class T>
struct Omittable : std::optional<T> {
  using std::optional<T>::optional;
};

template <class M>
struct OmittableMember {
  static constexpr bool value = false;
};
template <class T>
struct OmittableMember<Omittable<T>> {
  static constexpr bool value = true;
  using type = T;
};
template <class M>
inline constexpr bool is_omittable_v = OmittableMember<M>::value;
// The value type of an Omittable member.
template <class M>
using omitted_t = typename OmittableMember<M>::type;

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  const char* name;    // JSON key (snake_case)
  M C::* member;
  const char* column;  // database column; the JSON key unless given
};

template <class C, class M>
constexpr Field<C, M> field(const char* name, M C::* member, const char* column = nullptr) {
  return {name, member, column ? column : name};
}

template <class C, class... F>
struct Record {
  const char* name;  // TypeScript interface name
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class C, class... M>
constexpr auto record(const char* name, Field<C, M>... fields) {
  return Record<C, Field<C, M>...>{name, {fields...}};
}

// A record derived from a described one that adds fields of its own (an answer that carries
// figures beside the stored record): the base's fields in their order, then `more`.
template <class D, class B, class... BF, class... M>
constexpr auto extend(const char* name, const Record<B, BF...>& base, Field<D, M>... more) {
  static_assert(std::is_base_of_v<B, D>);
  return Record<D, BF..., Field<D, M>...>{name, std::tuple_cat(base.fields, std::tuple<Field<D, M>...>{more...})};
}

template <class T>
concept Described = requires { describe(std::type_identity<T>{}); };

template <Described T>
constexpr auto description() {
  return describe(std::type_identity<T>{});
}

// Calls f(field) for every field of T, in declaration order.
template <Described T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... fd) { (f(fd), ...); }, description<T>().fields);
}

// The stored columns of T in declaration order (a field whose column is "" is not stored).
template <Described T>
std::vector<const char*> column_names() {
  std::vector<const char*> out;
  for_each_field<T>([&](const auto& f) {
    if (f.column[0] != '\0') out.push_back(f.column);
  });
  return out;
}

// "a, b, c": the stored columns of T.
template <Described T>
std::string column_list() {
  std::string out;
  for (const char* c : column_names<T>()) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

}  // namespace tandrel
