#pragma once
// The one SQLite connection to "tandrel.db". Every user holds the Database's mutex (it is a
// managed state, see command/context.h) while it uses the connection: SQLite's own per-connection
// mutex is off.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/schema.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tandrel {

// A database failure; what() is SQLite's own message (or "Query returned no rows"), or the
// refusal of a file whose schema version this program does not know.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);  // throws DbError
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1 (?1 .. ?N).
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, std::int64_t v);
  Statement& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::nullptr_t);
  template <class T>
  Statement& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind(idx, nullptr);
  }

  // Steps once: true when a row is ready, false when done. Throws DbError.
  bool step();
  // Steps to the end (for statements without rows).
  void run();
  void reset();

  // Column readers (0-based). The strict readers throw DbError on NULL or another type.
  bool is_null(int col) const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::int64_t integer(int col) const;
  std::optional<std::int64_t> opt_integer(int col) const;
  double real(int col) const;  // integers are widened

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  [[noreturn]] void type_error(int col, const char* expected) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the file, turns on WAL and foreign keys and brings the schema to the
  // program's version (store/schema.h). A file of a newer version is refused before anything is
  // written to it.
  static Database open(const std::filesystem::path& path);  // throws DbError

  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  ~Database();

  // Runs a batch of statements (no parameters).
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(conn_, sql); }
  // A statement kept prepared for the connection's lifetime (for the hot writes), reset and
  // with its parameters cleared. Run it to its end before the next use of the same text.
  Statement& cached(const std::string& sql);
  std::int64_t changes() const;
  sqlite3* raw() const { return conn_; }

  // While one lives on a thread, commits made there leave the WAL checkpoint to a later commit
  // on another thread: a caller that must not wait does not copy the log into the file.
  class CheckpointsLater {
   public:
    CheckpointsLater();
    ~CheckpointsLater();
    CheckpointsLater(const CheckpointsLater&) = delete;
    CheckpointsLater& operator=(const CheckpointsLater&) = delete;

   private:
    bool before_;
  };

  // Settings (the key/value table).
  std::optional<std::string> get_setting(std::string_view key);
  void set_setting(std::string_view key, std::string_view value);

 private:
  explicit Database(sqlite3* conn) : conn_(conn) {}
  void close();
  sqlite3* conn_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

}  // namespace tandrel
