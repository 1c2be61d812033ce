#pragma once
// A connection to the MySQL knowledge base (MariaDB Connector/C), opened per operation with the
// client's structured options and closed when it goes out of scope. Statements are prepared
// with plain "?" placeholders; values never become part of the SQL text.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "memory/kb_settings.h"

namespace tandrel::kb {

// what() is the MySQL client's own error text.
class KbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Getting the connection took longer than allowed (also a server that never greets).
class KbTimeout : public KbError {
 public:
  using KbError::KbError;
};

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

// What every knowledge-base operation may wait at most: getting the connection, and each read or
// write of a statement afterwards (a server that logs in and then stops answering).
struct Waits {
  std::chrono::milliseconds connect{3000};
  std::chrono::seconds io{5};
};

class Connection {
 public:
  // `wait` bounds getting the connection (name lookup, TCP connect, greeting and login); nullopt: no bound.
  // `io_wait` bounds every read and write on the connection (whole seconds, at least one).
  // Throws KbTimeout or KbError.
  static Connection open(const KbSettings& settings, std::optional<std::chrono::milliseconds> wait,
                         std::chrono::seconds io_wait = Waits{}.io);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  // Affected rows.
  std::uint64_t execute(std::string_view sql, const std::vector<Value>& params = {});
  std::uint64_t last_insert_id() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Typed cell readers; a NULL or another type throws KbError.
std::int64_t as_int(const Value& v);
double as_double(const Value& v);
std::string as_text(const Value& v);
std::optional<std::string> as_opt_text(const Value& v);

}  // namespace tandrel::kb
