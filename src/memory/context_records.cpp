#include "memory/context_records.h"

#include "command/args.h"

#include <array>

#include <fmt/format.h>

#include "util/strict_json.h"

namespace tandrel {
namespace {

using strict_json::DuplicateKey;

struct FieldRule {
  const char* name;
  bool required;
};

template <std::size_t N>
using Values = std::array<std::optional<std::string>, N>;

// One field's value: a string, or (for optional fields) null meaning absent.
std::optional<std::string> field_value(const Json& v, const FieldRule& f) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null() && !f.required) return std::nullopt;
  throw RecordError(fmt::format("invalid type: {}, expected a string", strict_json::describe(v)));
}

// Reads one record in object or array form; the required fields are present in the answer.
template <std::size_t N>
Values<N> read_fields(const Json& v, const std::vector<DuplicateKey>& dups, const char* record,
                      const std::array<FieldRule, N>& fields) {
  Values<N> out;
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() != fields[i].name) continue;
        if (strict_json::is_duplicate(dups, v, it.key()))
          throw RecordError(fmt::format("duplicate field `{}`", fields[i].name));
        out[i] = field_value(it.value(), fields[i]);
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required && !seen[i]) throw RecordError(fmt::format("missing field `{}`", fields[i].name));
    return out;
  }
  if (v.is_array()) {
    if (v.size() != N)
      throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, N));
    for (std::size_t i = 0; i < N; ++i) out[i] = field_value(v[i], fields[i]);
    return out;
  }
  throw RecordError(fmt::format("invalid type: {}, expected struct {}", strict_json::describe(v), record));
}

constexpr std::array<FieldRule, 3> kDecisionFields{{{"topic", true}, {"decision", true}, {"reason", false}}};
constexpr std::array<FieldRule, 4> kProjectFields{
    {{"id", true}, {"name", true}, {"current_phase", false}, {"working_dir", false}}};
constexpr std::array<FieldRule, 4> kCredentialFields{
    {{"name", true}, {"host", true}, {"db_or_path", false}, {"inject_pattern", false}}};

Json parse_text(std::string_view text, std::vector<DuplicateKey>& dups) {
  try {
    return strict_json::parse(text, dups);
  } catch (const strict_json::Error& e) {
    throw RecordError(e.what());
  }
}

Decision decision_from(const Json& v, const std::vector<DuplicateKey>& dups) {
  auto f = read_fields(v, dups, "Decision", kDecisionFields);
  return Decision{*f[0], *f[1], f[2]};
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

ProjectInfo read_project_info(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  auto f = read_fields(v, dups, "ProjectInfo", kProjectFields);
  return ProjectInfo{*f[0], *f[1], f[2], f[3]};
}

CredentialHint read_credential_hint(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  auto f = read_fields(v, dups, "CredentialHint", kCredentialFields);
  return CredentialHint{*f[0], *f[1], f[2], f[3]};
}

std::vector<Decision> read_decisions(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  if (!v.is_array()) throw RecordError(fmt::format("invalid type: {}, expected a sequence", strict_json::describe(v)));
  std::vector<Decision> out;
  out.reserve(v.size());
  for (const Json& e : v) out.push_back(decision_from(e, dups));
  return out;
}

std::vector<std::string> read_string_list(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  if (!v.is_array()) throw RecordError(fmt::format("invalid type: {}, expected a sequence", strict_json::describe(v)));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string())
      throw RecordError(fmt::format("invalid type: {}, expected a string", strict_json::describe(e)));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<ProjectInfo> try_read_project_info(std::string_view text) {
  try {
    return read_project_info(text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

std::optional<CredentialHint> try_read_credential_hint(std::string_view text) {
  try {
    return read_credential_hint(text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

void to_json(Json& j, const Decision& d) {
  j = Json::object();
  j["topic"] = d.topic;
  j["decision"] = d.decision;
  j["reason"] = json_or_null(d.reason);
}

void to_json(Json& j, const ProjectInfo& p) {
  j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["current_phase"] = json_or_null(p.current_phase);
  j["working_dir"] = json_or_null(p.working_dir);
}

void to_json(Json& j, const CredentialHint& c) {
  j = Json::object();
  j["name"] = c.name;
  j["host"] = c.host;
  j["db_or_path"] = json_or_null(c.db_or_path);
  j["inject_pattern"] = json_or_null(c.inject_pattern);
}

std::string decisions_to_text(const std::vector<Decision>& decisions) {
  Json arr = Json::array();
  for (const auto& d : decisions) arr.push_back(d);
  return dump(arr);
}

std::string string_list_to_text(const std::vector<std::string>& items) {
  Json arr = Json::array();
  for (const auto& s : items) arr.push_back(s);
  return dump(arr);
}

}  // namespace tandrel
