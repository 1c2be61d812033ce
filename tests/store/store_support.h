#pragma once
// Shared helpers of the store tests: direct reads of the database file, stdout capture and the
// time-stamp forms. The whole test program runs with the time zone fixed at UTC+02:30, so a
// local stamp and a UTC stamp are told apart by their offset.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "command/args.h"
#include "store/database.h"
#include "test_app.h"

namespace tandrel::storetest {

inline constexpr const char* kLocalOffset = "+02:30";

// RFC 3339 with seconds, an optional 3/6/9-digit fraction and the fixed local offset.
inline bool is_local_stamp(const std::string& s) {
  static const std::regex re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+02:30$)");
  return std::regex_match(s, re);
}

inline bool is_uuid_v4(const std::string& s) {
  static const std::regex re(R"(^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)");
  return std::regex_match(s, re);
}

// Every row of a query as a JSON array of arrays (NULL as null, integers, reals, texts).
Json rows(test::TestApp& app, const std::string& sql);
// The single value of a query (first column of the first row), null when there is no row.
Json scalar(test::TestApp& app, const std::string& sql);
// Runs a statement batch directly on the connection.
void exec(test::TestApp& app, const std::string& sql);

// The lines `fn` printed on stdout.
std::vector<std::string> stdout_lines(const std::function<void()>& fn);

// Inserts a session row directly (all counters 0) with the given updated_at.
void insert_session_row(test::TestApp& app, const std::string& id, const std::string& title,
                        const std::optional<std::string>& working_dir, const std::string& updated_at);

// A message argument for save_message.
Json message_json(const std::string& id, const std::string& session_id, const std::string& role,
                  const std::string& content, const std::string& timestamp);

}  // namespace tandrel::storetest
