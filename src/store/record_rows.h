#pragma once
// Database rows of described records (command/record.h): the column list, row → record and the
// bind chain all follow the record's fields in declaration order, each under its column name.
// A field whose column is "" is not stored. Columns are read with the strict readers: a NULL in
// a required column or a value of another storage class throws DbError.
//
// A member type with its own stored form provides, found by argument-dependent lookup,
//   void read_column(const Statement&, int col, M& out);
//   void bind_column(Statement&, int idx, const M& value);
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "command/record.h"
#include "store/database.h"

namespace tandrel {

inline void read_column(const Statement& st, int col, std::string& out) { out = st.text(col); }
inline void read_column(const Statement& st, int col, std::optional<std::string>& out) { out = st.opt_text(col); }
inline void read_column(const Statement& st, int col, std::int64_t& out) { out = st.integer(col); }
inline void read_column(const Statement& st, int col, std::optional<std::int64_t>& out) { out = st.opt_integer(col); }
inline void read_column(const Statement& st, int col, double& out) { out = st.real(col); }
// A count as a non-negative 32-bit number.
inline void read_column(const Statement& st, int col, std::uint32_t& out) {
  std::int64_t v = st.integer(col);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw DbError("Integral value out of range at index " + std::to_string(col) + ": " + std::to_string(v));
  out = static_cast<std::uint32_t>(v);
}
// A flag holds a 32-bit number; anything but 0 is true.
inline void read_column(const Statement& st, int col, bool& out) {
  std::int64_t flag = st.integer(col);
  if (flag < std::numeric_limits<std::int32_t>::min() || flag > std::numeric_limits<std::int32_t>::max())
    throw DbError("Integral value out of range at index " + std::to_string(col) + ": " + std::to_string(flag));
  out = flag != 0;
}

template <class M>
void bind_column(Statement& st, int idx, const M& value) {
  st.bind(idx, value);
}
inline void bind_column(Statement& st, int idx, std::uint32_t v) { st.bind(idx, static_cast<std::int64_t>(v)); }
inline void bind_column(Statement& st, int idx, bool v) { st.bind(idx, v ? 1 : 0); }

namespace rows_detail {
template <Described T, std::size_t I>
constexpr bool stored_at() {
  return std::get<I>(description<T>().fields).column[0] != '\0';
}

// Calls f(field) for every stored field of T, in declaration order.
template <Described T, class F>
void for_each_stored(F&& f) {
  const auto d = description<T>();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if constexpr (stored_at<T, I>()) f(std::get<I>(d.fields));
        }(),
        ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(d.fields)>>{});
}
}  // namespace rows_detail

// "?1, ?2, …": one parameter per stored column of T.
template <Described T>
std::string placeholders() {
  std::string out;
  int n = 0;
  rows_detail::for_each_stored<T>([&](const auto&) {
    if (n > 0) out += ", ";
    out += "?" + std::to_string(++n);
  });
  return out;
}

// The record from the current row, whose columns are column_list<T>() in order from `first`.
// Fields that are not stored keep their default.
template <Described T>
T from_row(const Statement& st, int first = 0) {
  T out{};
  int col = first;
  rows_detail::for_each_stored<T>([&](const auto& f) { read_column(st, col++, out.*(f.member)); });
  return out;
}

// Binds the stored fields of `value` to ?first, ?first+1, … in column order.
template <Described T>
Statement& bind_record(Statement& st, const T& value, int first = 1) {
  int idx = first;
  rows_detail::for_each_stored<T>([&](const auto& f) { bind_column(st, idx++, value.*(f.member)); });
  return st;
}

}  // namespace tandrel
