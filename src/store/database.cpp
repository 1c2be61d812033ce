#include "store/database.h"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

#include "store/transaction.h"
#include "util/file.h"
#include "util/log.h"
#include "util/time.h"

namespace tandrel {

namespace {
[[noreturn]] void fail(sqlite3* db) { throw DbError(sqlite3_errmsg(db)); }

// The file holds the update token: it is the user's alone, made so before SQLite opens it, and so
// are the journal files beside it, which SQLite makes with the database file's mode.
void keep_private(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
  fileio::make_private_file(path, true);
  for (const char* companion : {"-wal", "-shm", "-journal"}) fileio::make_private_file(name + companion, false);
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

// --- Statement ---

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail(db);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

Statement& Statement::bind(int idx, std::string_view v) {
  // An empty view may carry no pointer at all; SQLite would bind that as NULL, not as "".
  const char* data = v.data() ? v.data() : "";
  if (sqlite3_bind_text64(stmt_, idx, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail(db_);
  return *this;
}
Statement& Statement::bind(int idx, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_, idx, v) != SQLITE_OK) fail(db_);
  return *this;
}
Statement& Statement::bind(int idx, double v) {
  if (sqlite3_bind_double(stmt_, idx, v) != SQLITE_OK) fail(db_);
  return *this;
}
Statement& Statement::bind(int idx, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, idx) != SQLITE_OK) fail(db_);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

void Statement::type_error(int col, const char* expected) const {
  (void)expected;
  const char* name = sqlite3_column_name(stmt_, col);
  throw DbError(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(col)), col,
                            name ? name : ""));
}

std::string Statement::text(int col) const {
  if (column_type(col) != SQLITE_TEXT) type_error(col, "Text");
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::int64_t Statement::integer(int col) const {
  if (column_type(col) != SQLITE_INTEGER) type_error(col, "Integer");
  return sqlite3_column_int64(stmt_, col);
}
std::optional<std::int64_t> Statement::opt_integer(int col) const {
  if (is_null(col)) return std::nullopt;
  return integer(col);
}
double Statement::real(int col) const {
  int t = column_type(col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) type_error(col, "Real");
  return sqlite3_column_double(stmt_, col);
}

// --- Database ---

namespace {

// SQLite's own threshold for checkpointing the write-ahead log.
constexpr int kCheckpointPages = 1000;
thread_local bool checkpoints_later = false;

// Replaces SQLite's automatic checkpoint, which runs in whatever commit crosses the threshold.
int after_commit(void*, sqlite3* conn, const char*, int pages) {
  if (pages >= kCheckpointPages && !checkpoints_later &&
      sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
    log::ignored("a checkpoint that fails is tried again after the next commit");
  return SQLITE_OK;
}

// The file's schema version; one this program has no steps for is refused.
int checked_version(Database& db) {
  auto st = db.prepare("PRAGMA user_version");
  st.step();
  const auto found = st.integer(0);
  const auto known = static_cast<std::int64_t>(kSchemaSteps.size());
  if (found < 0 || found > known)
    throw DbError(
        fmt::format("Die Datenbank hat die Schema-Version {}, diese Tandrel-Version kennt nur die Versionen "
                    "bis {}. Die Datei bleibt unverändert; bitte eine neuere Tandrel-Version verwenden.",
                    found, known));
  return static_cast<int>(found);
}

// Runs the steps the file lacks and stamps the new version, all in one transaction (which also
// keeps a second program that opens the file at the same time from running them again).
void migrate(Database& db) {
  WriteTransaction tx(db);
  const int found = checked_version(db);
  if (found == static_cast<int>(kSchemaSteps.size())) return;
  for (auto step = kSchemaSteps.begin() + found; step != kSchemaSteps.end(); ++step) db.exec(*step);
  db.exec(fmt::format("PRAGMA user_version = {}", kSchemaSteps.size()));
  tx.commit();
}

}  // namespace

Database::CheckpointsLater::CheckpointsLater() : before_(std::exchange(checkpoints_later, true)) {}
Database::CheckpointsLater::~CheckpointsLater() { checkpoints_later = before_; }

Database Database::open(const std::filesystem::path& path) {
  keep_private(path);
  sqlite3* conn = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close(conn);
    throw DbError(msg);
  }
  Database db(conn);
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_timeout(conn, 5000);
  checked_version(db);  // before anything is written to the file, its journal mode included
  // WAL with synchronous=NORMAL: a commit is durable across a crash of the application (only a
  // power loss may drop the last commits), without an fsync per transaction.
  db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  sqlite3_wal_hook(conn, after_commit, nullptr);
  migrate(db);
  return db;
}

Database::Database(Database&& o) noexcept : conn_(o.conn_), cache_(std::move(o.cache_)) { o.conn_ = nullptr; }
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    close();
    conn_ = o.conn_;
    cache_ = std::move(o.cache_);
    o.conn_ = nullptr;
  }
  return *this;
}
Database::~Database() { close(); }

void Database::close() {
  cache_.clear();  // finalized first: sqlite3_close refuses a connection with live statements
  sqlite3_close(conn_);
  conn_ = nullptr;
}

Statement& Database::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) it = cache_.emplace(sql, std::make_unique<Statement>(conn_, sql)).first;
  it->second->reset();
  return *it->second;
}

void Database::exec(std::string_view sql) {
  std::string owned(sql);
  char* err = nullptr;
  if (sqlite3_exec(conn_, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(conn_);
    sqlite3_free(err);
    throw DbError(msg);
  }
}

std::int64_t Database::changes() const { return sqlite3_changes64(conn_); }

std::optional<std::string> Database::get_setting(std::string_view key) {
  auto st = prepare("SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void Database::set_setting(std::string_view key, std::string_view value) {
  auto st = prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)");
  st.bind(1, key).bind(2, value).bind(3, timefmt::now_local());
  st.run();
}

}  // namespace tandrel
