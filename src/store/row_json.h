#pragma once
// JSON text straight from database rows: the answer of a command that returns described records,
// written while the rows are stepped, without building the records or a JSON value. The bytes are
// exactly what writing the records gives (field order, null for an absent optional, invalid UTF-8
// replaced); a column of the wrong storage class fails as the strict row readers do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "command/record.h"
#include "store/database.h"
#include "store/record_rows.h"

namespace tandrel {

// Appends `s` as a JSON string literal, as the application's JSON writer does.
void append_json_string(std::string& out, std::string_view s);

namespace row_json_detail {
void append_text_column(std::string& out, const Statement& st, int col);
void append_integer(std::string& out, std::int64_t v);
}  // namespace row_json_detail

// Appends the current row (columns column_list<T>() in order from `first`) as a JSON object.
template <Described T>
void append_row_json(std::string& out, const Statement& st, int first = 0) {
  static_assert(std::tuple_size_v<decltype(description<T>().fields)> > 0);
  out += '{';
  int col = first;
  bool comma = false;
  rows_detail::for_each_stored<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if (comma) out += ',';
    comma = true;
    append_json_string(out, f.name);
    out += ':';
    const int c = col++;
    if constexpr (std::is_same_v<M, std::string>) {
      row_json_detail::append_text_column(out, st, c);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      if (st.is_null(c))
        out += "null";
      else
        row_json_detail::append_text_column(out, st, c);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
      row_json_detail::append_integer(out, st.integer(c));
    } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
      if (st.is_null(c))
        out += "null";
      else
        row_json_detail::append_integer(out, st.integer(c));
    } else {
      static_assert(sizeof(M) == 0, "no row JSON writer for this member type");
    }
  });
  out += '}';
}

}  // namespace tandrel
