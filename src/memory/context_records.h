#pragma once
// The small records of the context store and their one JSON text form: written compact with
// every field (absent optionals as null), read strictly (one value only, no field twice,
// object or array form).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

struct Decision {
  std::string topic;
  std::string decision;
  std::optional<std::string> reason;
};

constexpr auto describe(std::type_identity<Decision>) {
  return record<Decision>("Decision", field("topic", &Decision::topic), field("decision", &Decision::decision),
                          field("reason", &Decision::reason));
}

struct ProjectInfo {
  std::string id;
  std::string name;
  std::optional<std::string> current_phase;
  std::optional<std::string> working_dir;
};

constexpr auto describe(std::type_identity<ProjectInfo>) {
  using P = ProjectInfo;
  return record<P>("ProjectInfo", field("id", &P::id), field("name", &P::name),
                   field("current_phase", &P::current_phase), field("working_dir", &P::working_dir));
}

struct CredentialHint {
  std::string name;
  std::string host;
  std::optional<std::string> db_or_path;
  std::optional<std::string> inject_pattern;
};

constexpr auto describe(std::type_identity<CredentialHint>) {
  using C = CredentialHint;
  return record<C>("CredentialHint", field("name", &C::name), field("host", &C::host),
                   field("db_or_path", &C::db_or_path), field("inject_pattern", &C::inject_pattern));
}

// A text that does not read as the expected record; what() says why.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Readers of the JSON text form, by the records' descriptions but stricter than the argument
// rules: one value only, no field twice, the array form (every field in order) accepted too.
// Throw RecordError.
ProjectInfo read_project_info(std::string_view text);
CredentialHint read_credential_hint(std::string_view text);
std::vector<Decision> read_decisions(std::string_view text);
// A JSON text that holds an array, read strictly but with a key given twice keeping its last value.
Json read_sequence(std::string_view text);
// A JSON array of strings (the text columns of the compaction archive).
std::vector<std::string> read_string_list(std::string_view text);

// The same, answering nothing instead of an error.
std::optional<ProjectInfo> try_read_project_info(std::string_view text);
std::optional<CredentialHint> try_read_credential_hint(std::string_view text);

// Compact JSON texts as they are stored.
std::string decisions_to_text(const std::vector<Decision>& decisions);
std::string string_list_to_text(const std::vector<std::string>& items);

}  // namespace tandrel
