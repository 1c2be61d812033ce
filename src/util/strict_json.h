#pragma once
// Strict JSON reading: exactly one value with nothing but white space around it, nested at most
// json_read::kMaxDepth levels, and object keys that occur twice noted (nlohmann's own parser lets
// the last one win without a word).
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_read.h"

namespace tandrel::strict_json {

using Json = json_read::Json;

// what() names the problem and, for syntax errors, the line and column.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One key that an object holds more than once (see is_duplicate).
using DuplicateKey = json_read::Duplicate;

// Parses `text` as one JSON value. Duplicate keys keep the last value and are listed in
// `duplicates`, in the order is_duplicate searches. Throws Error.
Json parse(std::string_view text, std::vector<DuplicateKey>& duplicates);
// The same without the duplicate list.
Json parse(std::string_view text);

// True when `object` (a value of the document that `duplicates` came from) holds `key` twice.
bool is_duplicate(const std::vector<DuplicateKey>& duplicates, const Json& object, std::string_view key);

// Short kind of a value for error texts: `string "abc"`, `integer 5`, `map`, `sequence`, `null`...
std::string describe(const Json& value);

}  // namespace tandrel::strict_json
