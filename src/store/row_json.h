#pragma once
// JSON text straight from database rows: the answer of a command that returns described records,
// written while the rows are stepped, without building the records or a JSON value. The bytes are
// exactly what writing the records gives (field order, null for an absent optional, invalid UTF-8
// replaced); a column of the wrong storage class fails as the strict row readers do.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "command/record.h"
#include "store/database.h"
#include "store/record_rows.h"

namespace tandrel {

// Appends `s` as a JSON string literal, as the application's JSON writer does.
void append_json_string(std::string& out, std::string_view s);

namespace row_json_detail {
void append_integer(std::string& out, std::int64_t v);
// The text of a column, failing for another storage class as the strict row readers do.
std::string_view checked_text(const Statement& st, int col);

template <class M>
constexpr bool kTextMember = std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>;
template <class M>
constexpr bool kIntegerMember = std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::optional<std::int64_t>>;

// Column `c` as a member of type M reads it: `null()` for an absent optional, else `text(view)`
// or `integer(value)`; a column of the wrong storage class fails as the strict row readers do.
template <class M, class Null, class Text, class Integer>
void read_column(const Statement& st, int c, Null&& null, Text&& text, Integer&& integer) {
  static_assert(kTextMember<M> || kIntegerMember<M>, "no row JSON for this member type");
  if constexpr (std::is_same_v<M, std::optional<std::string>> || std::is_same_v<M, std::optional<std::int64_t>>) {
    if (st.is_null(c)) {
      null();
      return;
    }
  }
  if constexpr (kTextMember<M>)
    text(checked_text(st, c));
  else
    integer(st.integer(c));
}

// Appends {"field":value,…} in T's stored field order; `value(field)` appends each value.
template <Described T, class Value>
void append_object(std::string& out, Value&& value) {
  out += '{';
  bool comma = false;
  rows_detail::for_each_stored<T>([&](const auto& f) {
    if (comma) out += ',';
    comma = true;
    append_json_string(out, f.name);
    out += ':';
    value(f);
  });
  out += '}';
}

}  // namespace row_json_detail

// Rows copied as they are stepped, each column checked as the row readers check it: their JSON
// text can then be written elsewhere while the statement goes on.
class CopiedRows {
 public:
  void add_null() { cells_.push_back({0, 0, 0, true}); }
  void add_text(std::string_view s) {
    cells_.push_back({text_.size(), s.size(), 0, false});
    text_ += s;
  }
  void add_integer(std::int64_t v) { cells_.push_back({0, 0, v, false}); }
  bool is_null(std::size_t cell) const { return cells_[cell].null; }
  std::string_view text(std::size_t cell) const {
    return std::string_view(text_).substr(cells_[cell].offset, cells_[cell].length);
  }
  std::int64_t integer(std::size_t cell) const { return cells_[cell].integer; }
  std::size_t cells() const { return cells_.size(); }
  std::size_t bytes() const { return text_.size(); }
  void clear() {
    text_.clear();
    cells_.clear();
  }

 private:
  struct Cell {
    std::size_t offset, length;
    std::int64_t integer;
    bool null;
  };
  std::string text_;
  std::vector<Cell> cells_;
};

// Writes batches of copied rows, in order, on a thread of its own while more are copied; a few
// wait at most, so memory stays bounded however many rows there are.
class RowBatchWriter {
 public:
  explicit RowBatchWriter(std::function<void(const CopiedRows&)> write);
  ~RowBatchWriter();  // stops the thread (batches not yet written are dropped)
  RowBatchWriter(const RowBatchWriter&) = delete;
  RowBatchWriter& operator=(const RowBatchWriter&) = delete;

  // Hands a full batch on (the thread starts with the first); answers an empty one to fill.
  // Throws what the writing threw.
  CopiedRows hand(CopiedRows full);
  // Waits until all handed batches are written; throws what the writing threw.
  void finish();

 private:
  struct Queue;
  std::function<void(const CopiedRows&)> write_;
  std::shared_ptr<Queue> queue_;
  std::future<void> thread_;
};

// Copies the current row (columns column_list<T>() in order from `first`), failing for a column of
// the wrong storage class as append_row_json does.
template <Described T>
void copy_row(CopiedRows& rows, const Statement& st, int first = 0) {
  int col = first;
  rows_detail::for_each_stored<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    row_json_detail::read_column<M>(
        st, col++, [&] { rows.add_null(); }, [&](std::string_view text) { rows.add_text(text); },
        [&](std::int64_t v) { rows.add_integer(v); });
  });
}

// Appends the copied row whose first cell is `cell` as a JSON object, the same text as
// append_row_json from the statement; `cell` moves on to the next row.
template <Described T>
void append_row_json(std::string& out, const CopiedRows& rows, std::size_t& cell) {
  row_json_detail::append_object<T>(out, [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    const std::size_t c = cell++;
    if (rows.is_null(c))
      out += "null";
    else if constexpr (row_json_detail::kTextMember<M>)
      append_json_string(out, rows.text(c));
    else
      row_json_detail::append_integer(out, rows.integer(c));
  });
}

// A JSON array of rows written through `out.append`: each row copied as it is stepped, its JSON
// written by a RowBatchWriter once there are more than a batch of them.
template <Described T, class Out>
class RowsJson {
 public:
  explicit RowsJson(Out& out) : out_(out), writer_([this](const CopiedRows& rows) { write(rows); }) {}

  void add(const Statement& st) {
    copy_row<T>(batch_, st);
    if (batch_.bytes() >= kBatchBytes) batch_ = writer_.hand(std::move(batch_));
  }
  // Writes what is left and the closing bracket; the statement is not needed any more.
  void finish() {
    writer_.finish();
    write(batch_);
    text_ += ']';
    out_.append(text_);
  }

 private:
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  void write(const CopiedRows& rows) {
    for (std::size_t cell = 0; cell < rows.cells();) {
      if (!first_) text_ += ',';
      first_ = false;
      append_row_json<T>(text_, rows, cell);
      out_.append(text_);
      text_.clear();
    }
  }

  Out& out_;
  std::string text_ = "[";
  bool first_ = true;
  CopiedRows batch_;
  RowBatchWriter writer_;  // last: stopped before the rest goes
};

// Appends the current row (columns column_list<T>() in order from `first`) as a JSON object.
template <Described T>
void append_row_json(std::string& out, const Statement& st, int first = 0) {
  static_assert(std::tuple_size_v<decltype(description<T>().fields)> > 0);
  int col = first;
  row_json_detail::append_object<T>(out, [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    row_json_detail::read_column<M>(
        st, col++, [&] { out += "null"; }, [&](std::string_view text) { append_json_string(out, text); },
        [&](std::int64_t v) { row_json_detail::append_integer(out, v); });
  });
}

}  // namespace tandrel
