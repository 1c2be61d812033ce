#pragma once
// The one strict JSON reader: exactly one value with nothing but white space after it, nesting
// bounded, and a rule per level for object keys given twice (nlohmann's own parser lets the last
// one win without a word).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::json_read {

using Json = nlohmann::ordered_json;

enum class DuplicateKeys {
  LastWins,  // silently
  Note,      // the last value stays; the key is listed (see Duplicate)
  Refuse,    // reading fails (Error::Kind::DuplicateKey)
};

struct Options {
  // Containers nested deeper than this fail (Error::Kind::TooDeep); the root container is
  // level 1. 0: no limit.
  int max_depth = 0;
  DuplicateKeys top_level = DuplicateKeys::Note;  // keys of the root object
  DuplicateKeys nested = DuplicateKeys::Note;     // keys of every other object
};

// One step from a container to one of its values.
struct Step {
  bool is_index = false;
  std::size_t index = 0;  // is_index
  std::string key;        // !is_index
  bool operator==(const Step&) const = default;
};

// A key that an object of the finished document holds twice; `path` leads from the root to that
// object (empty: the root). Objects that a later value of the same key replaced are not listed.
struct Duplicate {
  std::vector<Step> path;
  std::string key;
};

class Error : public std::runtime_error {
 public:
  enum class Kind { Syntax, TooDeep, DuplicateKey };
  // Syntax: `message` is nlohmann's own ("[json.exception.parse_error.101] parse error at line
  // 1, column 7: ..."). DuplicateKey: `key` is the key.
  Error(Kind kind, const std::string& message, std::string key = {})
      : std::runtime_error(message), kind_(kind), key_(std::move(key)) {}

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // The message without nlohmann's "[json.exception.…] " prefix.
  std::string reason() const;

 private:
  Kind kind_;
  std::string key_;
};

// Reads `text` as one JSON value; a raw NUL byte anywhere in it is a syntax error. With the rule
// Note, the repeated keys are appended to `duplicates` (when given). Throws Error.
Json read(std::string_view text, const Options& options, std::vector<Duplicate>* duplicates = nullptr);

// The value at `path` inside `root`, or null when there is none.
const Json* locate(const Json& root, const std::vector<Step>& path);

}  // namespace tandrel::json_read
