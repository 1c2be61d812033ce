#include "memory/kb_client.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "util/log.h"
#include "util/shared.h"

namespace tandrel::kb {
namespace {

using Clock = std::chrono::steady_clock;

void ensure_library() {
  // mysql_library_init is not thread-safe; mysql_init would call it lazily from any thread.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool is_numeric_address(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The client looks the host name up inside its connect, blocking and without a bound of its
// own, so a name server that never answers would hold the connect far past the deadline. The
// name is therefore looked up first on a helper thread that is waited for at most until the
// deadline (and left to finish on its own after that); the client's own lookup then finds a
// resolver that has just answered. False when the deadline passed first.
bool looked_up_before(const std::string& host, Clock::time_point deadline) {
  if (host.empty() || is_numeric_address(host)) return true;
  struct Lookup {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) freeaddrinfo(found);
      {
        std::lock_guard l(lookup->m);
        lookup->done = true;
      }
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    log::ignored("no thread to spare for the bounded lookup: the client's own lookup decides");
    return true;
  }
  std::unique_lock l(lookup->m);
  return lookup->done_cv.wait_until(l, deadline, [&] { return lookup->done; });
}

// Waits for what the non-blocking connect asked for, at most until `deadline`.
// Answers the events that happened, or -1 when the deadline has passed.
int wait_for_socket(MYSQL* m, int status, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    int timeout = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
    bool client_timeout = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
      auto t = static_cast<int>(mysql_get_timeout_value_ms(m));
      if (t < timeout) {
        timeout = t;
        client_timeout = true;
      }
    }
    pollfd p{};
    p.fd = mysql_get_socket(m);
    if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    int r = poll(&p, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      if (client_timeout) return MYSQL_WAIT_TIMEOUT;
      continue;  // re-check the deadline
    }
    int events = 0;
    if (p.revents & POLLIN) events |= MYSQL_WAIT_READ;
    if (p.revents & POLLOUT) events |= MYSQL_WAIT_WRITE;
    if (p.revents & POLLPRI) events |= MYSQL_WAIT_EXCEPT;
    // A closed or failed socket: hand it back so the client reads the error itself.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) events |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    return events;
  }
}

bool is_integer_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
  }
}

bool is_float_type(enum_field_types t) {
  return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE || t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL;
}

bool is_datetime_type(enum_field_types t) {
  return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATETIME2 ||
         t == MYSQL_TYPE_TIMESTAMP2;
}

Value parse_int(std::string_view s, bool is_unsigned) {
  if (is_unsigned) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    if (ec != std::errc() || p != s.data() + s.size())
      throw KbError(fmt::format("Ungültiger Zahlenwert vom Server: {}", s));
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw KbError(fmt::format("Zahlenwert außerhalb des Bereichs: {}", s));
    return static_cast<std::int64_t>(u);
  }
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (ec != std::errc() || p != s.data() + s.size())
    throw KbError(fmt::format("Ungültiger Zahlenwert vom Server: {}", s));
  return i;
}

Value parse_double(std::string_view s) {
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size())
    throw KbError(fmt::format("Ungültiger Zahlenwert vom Server: {}", s));
  return d;
}

// Date-times travel as "%Y-%m-%d %H:%M:%S": the fraction of a second is dropped. The column type
// decides the form: the binary protocol sends a midnight date-time without its time part.
std::string format_time(const MYSQL_TIME& t, enum_field_types type) {
  if (type == MYSQL_TYPE_DATE) return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  if (type == MYSQL_TYPE_TIME) return fmt::format("{}{:02}:{:02}:{:02}", t.neg ? "-" : "", t.hour, t.minute, t.second);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A text-protocol cell by its column type.
Value text_cell(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  if (!data) return nullptr;
  std::string_view s(data, len);
  if (is_integer_type(f.type)) return parse_int(s, (f.flags & UNSIGNED_FLAG) != 0);
  if (is_float_type(f.type)) return parse_double(s);
  if (is_datetime_type(f.type)) return std::string(s.substr(0, std::min<std::size_t>(s.size(), 19)));
  return std::string(s);
}

class Statement {
 public:
  Statement(MYSQL* m, std::string_view sql) : stmt_(mysql_stmt_init(m)) {
    if (!stmt_) throw KbError(mysql_error(m));
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size())) {
      // No destructor runs for a half-built object: close here.
      KbError error(mysql_stmt_error(stmt_));
      mysql_stmt_close(stmt_);
      throw error;
    }
  }
  ~Statement() {
    if (stmt_) mysql_stmt_close(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void execute(const std::vector<Value>& params) {
    unsigned long expected = mysql_stmt_param_count(stmt_);
    if (expected != params.size())
      throw KbError(fmt::format("Falsche Anzahl Parameter: {} erwartet, {} gegeben", expected, params.size()));
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<std::int64_t> ints(params.size());
    std::vector<double> doubles(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              ints[i] = v;
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = &ints[i];
            } else if constexpr (std::is_same_v<T, double>) {
              doubles[i] = v;
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = &doubles[i];
            } else {
              lengths[i] = static_cast<unsigned long>(v.size());
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = const_cast<char*>(v.data());
              b.buffer_length = lengths[i];
              b.length = &lengths[i];
            }
          },
          params[i]);
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data())) fail();
    my_bool update_max = 1;
    mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    if (mysql_stmt_execute(stmt_)) fail();
  }

  std::vector<Row> fetch_all() {
    std::vector<Row> rows;
    if (mysql_stmt_field_count(stmt_) == 0) return rows;  // a statement without a result set
    // Stored first, so that the metadata carries the longest value of every column.
    if (mysql_stmt_store_result(stmt_)) fail();
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (!meta) fail();
    struct MetaGuard {
      MYSQL_RES* r;
      ~MetaGuard() { mysql_free_result(r); }
    } guard{meta};

    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    struct Cell {
      std::int64_t i = 0;
      double d = 0;
      MYSQL_TIME t{};
      std::string s;
      unsigned long length = 0;
      my_bool is_null = 0;
      my_bool error = 0;
    };
    std::vector<Cell> cells(n);
    std::vector<MYSQL_BIND> binds(n);
    for (unsigned c = 0; c < n; ++c) {
      MYSQL_BIND& b = binds[c];
      std::memset(&b, 0, sizeof b);
      const MYSQL_FIELD& f = fields[c];
      Cell& cell = cells[c];
      b.is_null = &cell.is_null;
      b.length = &cell.length;
      b.error = &cell.error;
      if (is_integer_type(f.type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &cell.i;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
      } else if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &cell.d;
      } else if (is_datetime_type(f.type) || f.type == MYSQL_TYPE_DATE || f.type == MYSQL_TYPE_TIME) {
        b.buffer_type = f.type == MYSQL_TYPE_DATE   ? MYSQL_TYPE_DATE
                        : f.type == MYSQL_TYPE_TIME ? MYSQL_TYPE_TIME
                                                    : MYSQL_TYPE_DATETIME;
        b.buffer = &cell.t;
        b.buffer_length = sizeof cell.t;
      } else {
        cell.s.resize(std::max<unsigned long>(f.max_length, 1));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = cell.s.data();
        b.buffer_length = static_cast<unsigned long>(cell.s.size());
      }
    }
    if (n && mysql_stmt_bind_result(stmt_, binds.data())) fail();

    for (;;) {
      int r = mysql_stmt_fetch(stmt_);
      if (r == MYSQL_NO_DATA) break;
      if (r == 1) fail();
      Row row;
      row.reserve(n);
      for (unsigned c = 0; c < n; ++c) {
        const MYSQL_FIELD& f = fields[c];
        Cell& cell = cells[c];
        if (cell.is_null) {
          row.emplace_back(nullptr);
        } else if (is_integer_type(f.type)) {
          if ((f.flags & UNSIGNED_FLAG) && cell.i < 0)
            throw KbError(fmt::format("Zahlenwert außerhalb des Bereichs: {}", static_cast<std::uint64_t>(cell.i)));
          row.emplace_back(cell.i);
        } else if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
          row.emplace_back(cell.d);
        } else if (is_datetime_type(f.type) || f.type == MYSQL_TYPE_DATE || f.type == MYSQL_TYPE_TIME) {
          row.emplace_back(format_time(cell.t, f.type));
        } else {
          std::string s;
          if (cell.length > cell.s.size()) {
            // Longer than announced: fetch the whole cell.
            s.resize(cell.length);
            MYSQL_BIND one{};
            one.buffer_type = MYSQL_TYPE_STRING;
            one.buffer = s.data();
            one.buffer_length = cell.length;
            if (mysql_stmt_fetch_column(stmt_, &one, c, 0)) fail();
          } else {
            s.assign(cell.s.data(), cell.length);
          }
          if (f.type == MYSQL_TYPE_DECIMAL || f.type == MYSQL_TYPE_NEWDECIMAL)
            row.push_back(parse_double(s));
          else
            row.emplace_back(std::move(s));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::uint64_t affected_rows() const { return mysql_stmt_affected_rows(stmt_); }
  std::uint64_t insert_id() const { return mysql_stmt_insert_id(stmt_); }

 private:
  [[noreturn]] void fail() { throw KbError(mysql_stmt_error(stmt_)); }
  MYSQL_STMT* stmt_;
};

}  // namespace

struct Connection::Impl {
  MYSQL* mysql = nullptr;
  std::uint64_t last_insert_id = 0;

  ~Impl() {
    if (mysql) mysql_close(mysql);
  }

  [[noreturn]] void fail() { throw KbError(mysql_error(mysql)); }

  // Plain text protocol, for statements without values.
  std::vector<Row> text_query(std::string_view sql, std::uint64_t* affected) {
    if (mysql_real_query(mysql, sql.data(), sql.size())) fail();
    std::vector<Row> rows;
    MYSQL_RES* res = mysql_store_result(mysql);
    if (!res) {
      if (mysql_field_count(mysql) != 0) fail();
      if (affected) *affected = mysql_affected_rows(mysql);
      last_insert_id = mysql_insert_id(mysql);
      return rows;
    }
    struct ResGuard {
      MYSQL_RES* r;
      ~ResGuard() { mysql_free_result(r); }
    } guard{res};
    const unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      Row row;
      row.reserve(n);
      for (unsigned c = 0; c < n; ++c) row.push_back(text_cell(fields[c], r[c], lengths[c]));
      rows.push_back(std::move(row));
    }
    if (mysql_errno(mysql)) fail();
    if (affected) *affected = mysql_affected_rows(mysql);
    return rows;
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Connection Connection::open(const KbSettings& s, std::optional<std::chrono::milliseconds> wait,
                            std::chrono::seconds io_wait) {
  ensure_library();
  auto impl = std::make_unique<Impl>();
  impl->mysql = mysql_init(nullptr);
  if (!impl->mysql) throw KbError("MySQL-Client konnte nicht initialisiert werden");
  MYSQL* m = impl->mysql;

  // Every setting goes to the client as its own option: no address text is ever built,
  // so any character in user, password or database is taken as it is.
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" too means host and port, not a local socket
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  // Every read and write has its own bound, so a server that stops answering in the middle of a
  // statement fails it instead of holding the worker.
  unsigned io_secs = static_cast<unsigned>(std::clamp<std::chrono::seconds::rep>(io_wait.count(), 1,
                                                                                 std::numeric_limits<unsigned>::max()));
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &io_secs);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &io_secs);

  const char* host = s.host.c_str();
  const char* user = s.user.c_str();
  const char* password = s.password.c_str();
  const char* db = s.database.empty() ? nullptr : s.database.c_str();

  if (!wait) {
    if (!mysql_real_connect(m, host, user, password, db, s.port, nullptr, 0)) impl->fail();
    return Connection(std::move(impl));
  }

  // Bounded: the connect and the login run non-blocking against our own deadline, which also
  // covers a server that accepts and never greets. Statements afterwards use the ordinary
  // blocking calls, bounded only by the read and write limits.
  const auto deadline = Clock::now() + *wait;
  auto timeout = [&] {
    return KbTimeout(fmt::format("Zeitüberschreitung beim Verbindungsaufbau nach {} ms", wait->count()));
  };
  if (!looked_up_before(s.host, deadline)) throw timeout();
  // The client runs the connect on a stack of its own; room for the authentication plugins.
  std::size_t stack_size = 256 * 1024;
  if (mysql_optionsv(m, MYSQL_OPT_NONBLOCK, &stack_size)) impl->fail();
  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, m, host, user, password, db, s.port, nullptr, 0);
  while (status) {
    int events = wait_for_socket(m, status, deadline);
    if (events < 0) throw timeout();
    status = mysql_real_connect_cont(&ret, m, events);
  }
  if (!ret) impl->fail();
  return Connection(std::move(impl));
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  if (params.empty()) return impl_->text_query(sql, nullptr);
  Statement st(impl_->mysql, sql);
  st.execute(params);
  auto rows = st.fetch_all();
  impl_->last_insert_id = st.insert_id();
  return rows;
}

std::uint64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  if (params.empty()) {
    std::uint64_t affected = 0;
    impl_->text_query(sql, &affected);
    return affected;
  }
  Statement st(impl_->mysql, sql);
  st.execute(params);
  st.fetch_all();
  impl_->last_insert_id = st.insert_id();
  return st.affected_rows();
}

std::uint64_t Connection::last_insert_id() const { return impl_->last_insert_id; }

namespace {
const char* type_name(const Value& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "Ganzzahl";
    case 2: return "Gleitkommazahl";
    default: return "Text";
  }
}
[[noreturn]] void wrong_type(const Value& v, const char* expected) {
  throw KbError(fmt::format("Ungültiger Spaltenwert: {} statt {}", type_name(v), expected));
}
}  // namespace

std::int64_t as_int(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  wrong_type(v, "Ganzzahl");
}

double as_double(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  wrong_type(v, "Zahl");
}

std::string as_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  wrong_type(v, "Text");
}

std::optional<std::string> as_opt_text(const Value& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
  return as_text(v);
}

}  // namespace tandrel::kb
