#pragma once
// Typed reading of a command's JSON arguments (camelCase keys) and of records inside them.
// Include only from command sources: it pulls in nlohmann/json.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "command/command.h"
#include "command/record.h"
#include "command/record_read.h"

namespace tandrel {

// A value that does not fit the expected type; `what()` is the reason.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace jsonread {

std::string describe(const Json& v);  // e.g. `Zeichenkette "abc"`, `Zahl 1.5`, `null`
[[noreturn]] void mismatch(const Json& v, std::string_view expected);
[[noreturn]] void out_of_range(const Json& v, std::int64_t min, std::uint64_t max);

template <class T>
struct Reader;  // specialised below

template <class T>
T read(const Json& v) {
  return Reader<T>::read(v);
}

// The rules for records inside arguments: a required field must be present (and not null unless
// it is optional), an optional one may be absent or null; a refused field is named before the
// reason. A record whose reader takes its array form too, or names the record in the refusal of
// a value that is none, says so.
struct ArgumentRules {
  bool array_form = false;
  bool named = false;  // refused as "struct <Name>" rather than "Objekt"

  [[noreturn]] void not_a_record(const Json& v, const char* record) const {
    mismatch(v, named ? "struct " + std::string(record) : "Objekt");
  }
  [[noreturn]] void wrong_length(const Json& v, const char* record, std::size_t fields) const {
    throw JsonTypeError("ungültige Länge " + std::to_string(v.size()) + ", erwartet struct " + record + " with " +
                        std::to_string(fields) + " elements");
  }
  [[noreturn]] void missing(const char* field) const {
    throw JsonTypeError(std::string("fehlendes Feld `") + field + "`");
  }
  void check_once(const Json&, const char*) const {}
  template <class M>
  M value(const Json& v, const char* field) const {
    try {
      return jsonread::read<M>(v);
    } catch (const JsonTypeError& e) {
      throw JsonTypeError(std::string("Feld `") + field + "`: " + e.what());
    }
  }
};

template <Described T>
struct Reader<T> {
  static T read(const Json& v) { return read_record<T>(v, ArgumentRules{}); }
};

template <>
struct Reader<std::string> {
  static std::string read(const Json& v) {
    if (!v.is_string()) mismatch(v, "Zeichenkette");
    return v.get<std::string>();
  }
};
template <>
struct Reader<bool> {
  static bool read(const Json& v) {
    if (!v.is_boolean()) mismatch(v, "Wahrheitswert");
    return v.get<bool>();
  }
};
template <>
struct Reader<double> {
  static double read(const Json& v) {
    if (!v.is_number()) mismatch(v, "Zahl");
    return v.get<double>();
  }
};
template <>
struct Reader<Json> {
  static Json read(const Json& v) { return v; }
};

// Integers: JSON integers only (never a fractional number); unsigned types refuse negatives.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Reader<T> {
  static T read(const Json& v) {
    constexpr bool is_signed = std::is_signed_v<T>;
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return static_cast<T>(i);
    }
    // A whole number beyond a narrow type (a port, a display) is told with the type's real range;
    // a negative one for a count stays "nicht-negativ".
    const bool whole = v.is_number_integer();  // unsigned JSON numbers are integers too
    const bool negative = whole && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (sizeof(T) < sizeof(std::int64_t) && whole && (is_signed || !negative))
      out_of_range(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    mismatch(v, is_signed ? "Ganzzahl" : "nicht-negative Ganzzahl");
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static std::optional<T> read(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return jsonread::read<T>(v);
  }
};
template <class T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(const Json& v) {
    if (!v.is_array()) mismatch(v, "Liste");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(jsonread::read<T>(e));
    return out;
  }
};
template <class T>
struct Reader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& v) {
    if (!v.is_object()) mismatch(v, "Objekt");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), jsonread::read<T>(it.value()));
    return out;
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A member that may be left out: null leaves it out too, unless it holds an optional value.
template <class T>
struct Reader<Omittable<T>> {
  static Omittable<T> read(const Json& v) {
    if (!is_optional_v<T> && v.is_null()) return {};
    return Omittable<T>(jsonread::read<T>(v));
  }
};

}  // namespace jsonread

class Args {
 public:
  Args(std::string command, Json args, std::string caller_window = {}, AnswerTarget answer_target = {})
      : command_(std::move(command)),
        args_(std::move(args)),
        caller_window_(std::move(caller_window)),
        answer_target_(answer_target) {}

  // Notes that the value of argument `key` holds an object with `field` twice: reading it as a
  // typed value (a record, a list, a map) then fails; reading it as plain JSON keeps the last.
  void note_duplicate_field(std::string key, std::string field) {
    duplicate_fields_.emplace(std::move(key), std::move(field));
  }

  const std::string& command() const { return command_; }
  const Json& raw() const { return args_; }
  // Label of the window whose page made the call (empty for in-process calls).
  const std::string& caller_window() const { return caller_window_; }
  const AnswerTarget& answer_target() const { return answer_target_; }

  // The state a store command runs on, held locked by its caller for the whole call.
  void hold(void* state) { held_ = state; }
  template <class S>
  S& held() const {
    if (!held_) throw std::logic_error("command " + command_ + ": no state held for it");
    return *static_cast<S*>(held_);
  }

  // A required argument: missing fails with the missing-argument error, a wrong type with the
  // invalid-argument error. Both are CommandErrors naming the command and the key.
  template <class T>
  T get(const char* key) {
    const Json* v = lookup(key);
    if (!v) throw missing(key);
    return convert<T>(key, *v);
  }

  // An optional argument: absent or null gives nullopt.
  template <class T>
  std::optional<T> get_opt(const char* key) {
    const Json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

 private:
  const Json* lookup(const char* key);
  CommandError missing(const char* key) const;
  CommandError invalid(const char* key, std::string_view reason) const;
  void refuse_duplicate_field(const char* key) const;

  template <class T>
  T convert(const char* key, const Json& v) {
    if constexpr (!std::is_same_v<T, Json>) refuse_duplicate_field(key);
    try {
      return jsonread::read<T>(v);
    } catch (const JsonTypeError& e) {
      throw invalid(key, e.what());
    }
  }

  std::string command_;
  Json args_;
  std::string caller_window_;
  AnswerTarget answer_target_;
  std::map<std::string, std::string, std::less<>> duplicate_fields_;
  void* held_ = nullptr;
};

// Records to JSON: helpers that write an absent optional as null.
template <class T>
Json json_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tandrel
