#include <fmt/format.h>

#include "store/records_json.h"

namespace tandrel::jsonread {
namespace {

// An object read by the described field rules, or (where the record allows it) an array of every
// field value by position.
template <Described T>
T read_struct(const Json& v, bool allow_array) {
  constexpr auto d = description<T>();
  const std::string type_name = std::string("struct ") + d.name;
  T out{};
  if (v.is_object()) {
    read_json(v, out);
    return out;
  }
  if (!allow_array || !v.is_array()) mismatch(v, type_name);
  if (v.size() != d.size)
    throw JsonTypeError(fmt::format("ungültige Länge {}, erwartet {} with {} elements", v.size(), type_name, d.size));
  std::size_t idx = 0;
  for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    try {
      out.*(f.member) = read<M>(v[idx++]);
    } catch (const JsonTypeError& e) {
      throw JsonTypeError(std::string("Feld `") + f.name + "`: " + e.what());
    }
  });
  return out;
}

}  // namespace

template <>
Session read<Session>(const Json& v) {
  return read_struct<Session>(v, false);
}
template <>
ChatMessage read<ChatMessage>(const Json& v) {
  return read_struct<ChatMessage>(v, false);
}
template <>
Project read<Project>(const Json& v) {
  return read_struct<Project>(v, true);
}
template <>
MonitorEvent read<MonitorEvent>(const Json& v) {
  return read_struct<MonitorEvent>(v, true);
}

}  // namespace tandrel::jsonread
