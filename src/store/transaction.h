#pragma once
// One write transaction on the connection (the caller holds the Database lock). BEGIN IMMEDIATE
// takes the write lock at once, so a busy file fails before any statement ran; leaving the scope
// without commit() rolls everything back.
#include "store/database.h"
#include "util/log.h"

namespace tandrel {

class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() {
    if (open_) {
      try {
        db_.exec("ROLLBACK");
      } catch (const DbError&) {
        log::ignored("SQLite may already have rolled back on its own (I/O or full-disk errors)");
      }
    }
  }

  void commit() {
    db_.exec("COMMIT");
    open_ = false;
  }

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace tandrel
