#include "memory/context_records.h"

#include "command/args.h"
#include "command/record_json.h"

#include <fmt/format.h>

#include "util/json_dump.h"
#include "util/log.h"
#include "util/strict_json.h"

namespace tandrel {
namespace {

using strict_json::DuplicateKey;

// The context store's rules: text fields only, in object or array form, no field twice.
struct TextRecordRules {
  const std::vector<DuplicateKey>& duplicates;
  bool array_form = true;

  [[noreturn]] void not_a_record(const Json& v, const char* record) const {
    throw RecordError(fmt::format("invalid type: {}, expected struct {}", strict_json::describe(v), record));
  }
  [[noreturn]] void wrong_length(const Json& v, const char* record, std::size_t fields) const {
    throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields));
  }
  [[noreturn]] void missing(const char* field) const { throw RecordError(fmt::format("missing field `{}`", field)); }
  void check_once(const Json& object, const char* field) const {
    if (strict_json::is_duplicate(duplicates, object, field))
      throw RecordError(fmt::format("duplicate field `{}`", field));
  }
  // A string, or (for optional fields) null meaning absent.
  template <class M>
  M value(const Json& v, const char*) const {
    if (v.is_string()) return v.get<std::string>();
    if constexpr (jsonread::is_optional_v<M>)
      if (v.is_null()) return std::nullopt;
    throw RecordError(fmt::format("invalid type: {}, expected a string", strict_json::describe(v)));
  }
};

Json parse_text(std::string_view text, std::vector<DuplicateKey>& dups) {
  try {
    return strict_json::parse(text, dups);
  } catch (const strict_json::Error& e) {
    throw RecordError(e.what());
  }
}

// The array of a parsed text, or the error of any other value.
const Json& sequence(const Json& v) {
  if (!v.is_array()) throw RecordError(fmt::format("invalid type: {}, expected a sequence", strict_json::describe(v)));
  return v;
}

}  // namespace

Json read_sequence(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  sequence(v);
  return v;
}

ProjectInfo read_project_info(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  return read_record<ProjectInfo>(v, TextRecordRules{dups});
}

CredentialHint read_credential_hint(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  return read_record<CredentialHint>(v, TextRecordRules{dups});
}

std::vector<Decision> read_decisions(std::string_view text) {
  std::vector<DuplicateKey> dups;
  const Json v = parse_text(text, dups);
  sequence(v);
  std::vector<Decision> out;
  out.reserve(v.size());
  for (const Json& e : v) out.push_back(read_record<Decision>(e, TextRecordRules{dups}));
  return out;
}

std::vector<std::string> read_string_list(std::string_view text) {
  std::vector<DuplicateKey> dups;
  const Json v = parse_text(text, dups);
  sequence(v);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) throw RecordError(fmt::format("invalid type: {}, expected a string", strict_json::describe(e)));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<ProjectInfo> try_read_project_info(std::string_view text) {
  try {
    return read_project_info(text);
  } catch (const RecordError&) {
    log::ignored("unreadable project info counts as none");
    return std::nullopt;
  }
}

std::optional<CredentialHint> try_read_credential_hint(std::string_view text) {
  try {
    return read_credential_hint(text);
  } catch (const RecordError&) {
    log::ignored("an unreadable credential hint counts as none");
    return std::nullopt;
  }
}

std::string decisions_to_text(const std::vector<Decision>& decisions) { return dump_json(Json(decisions)); }

std::string string_list_to_text(const std::vector<std::string>& items) { return dump_json(Json(items)); }

}  // namespace tandrel
