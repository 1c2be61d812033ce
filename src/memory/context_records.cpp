#include "memory/context_records.h"

#include "command/args.h"
#include "command/record_json.h"

#include <array>

#include <fmt/format.h>

#include "util/json_dump.h"
#include "util/strict_json.h"

namespace tandrel {
namespace {

using strict_json::DuplicateKey;

// One field's value: a string, or (for optional fields) null meaning absent.
std::optional<std::string> field_value(const Json& v, bool required) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null() && !required) return std::nullopt;
  throw RecordError(fmt::format("invalid type: {}, expected a string", strict_json::describe(v)));
}

// Reads one record of text fields in object or array form, by its description.
template <Described T>
T read_record(const Json& v, const std::vector<DuplicateKey>& dups) {
  constexpr auto d = description<T>();
  constexpr std::size_t n = decltype(d)::size;
  T out{};
  auto assign = [&](const auto& f, const Json& value) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if constexpr (jsonread::is_optional_v<M>)
      out.*(f.member) = field_value(value, false);
    else
      out.*(f.member) = *field_value(value, true);
  };
  if (v.is_object()) {
    std::array<bool, n> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::size_t i = 0;
      for_each_field<T>([&](const auto& f) {
        if (it.key() == f.name) {
          if (strict_json::is_duplicate(dups, v, it.key()))
            throw RecordError(fmt::format("duplicate field `{}`", f.name));
          assign(f, it.value());
          seen[i] = true;
        }
        ++i;
      });
    }
    std::size_t i = 0;
    for_each_field<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (!jsonread::is_optional_v<M> && !seen[i]) throw RecordError(fmt::format("missing field `{}`", f.name));
      ++i;
    });
    return out;
  }
  if (v.is_array()) {
    if (v.size() != n)
      throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), d.name, n));
    std::size_t i = 0;
    for_each_field<T>([&](const auto& f) { assign(f, v[i++]); });
    return out;
  }
  throw RecordError(fmt::format("invalid type: {}, expected struct {}", strict_json::describe(v), d.name));
}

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
  return read_record<ProjectInfo>(v, dups);
}

CredentialHint read_credential_hint(std::string_view text) {
  std::vector<DuplicateKey> dups;
  Json v = parse_text(text, dups);
  return read_record<CredentialHint>(v, dups);
}

std::vector<Decision> read_decisions(std::string_view text) {
  std::vector<DuplicateKey> dups;
  const Json v = parse_text(text, dups);
  sequence(v);
  std::vector<Decision> out;
  out.reserve(v.size());
  for (const Json& e : v) out.push_back(read_record<Decision>(e, dups));
  return out;
}

std::vector<std::string> read_string_list(std::string_view text) {
  std::vector<DuplicateKey> dups;
  const Json v = parse_text(text, dups);
  sequence(v);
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

std::string decisions_to_text(const std::vector<Decision>& decisions) {
  return dump_json(Json(decisions));
}

std::string string_list_to_text(const std::vector<std::string>& items) {
  return dump_json(Json(items));
}

}  // namespace tandrel
