#pragma once
// The one strict JSON reader: exactly one value with nothing but white space around it, nesting
// bounded, and a rule per level for object keys given twice (nlohmann's own parser lets the last
// one win without a word).
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::json_read {

using Json = nlohmann::ordered_json;

// How deep JSON from outside may nest (the root container is level 1). Copying, comparing and
// writing a value recurse once per level, so a deeper one could exhaust a thread's stack.
inline constexpr int kMaxDepth = 256;

enum class DuplicateKeys {
  LastWins,  // silently
  Note,      // the last value stays; the key is listed (see Duplicate)
  Refuse,    // reading fails (Error::Kind::DuplicateKey)
};

struct Options {
  // Containers nested deeper than this fail (Error::Kind::TooDeep). 0: no limit, for text of
  // our own making only.
  int max_depth = kMaxDepth;
  DuplicateKeys top_level = DuplicateKeys::Note;  // keys of the root object
  DuplicateKeys nested = DuplicateKeys::Note;     // keys of every other object
};

// A key that an object of the finished document holds twice. Objects that a later value of the
// same key replaced are not listed.
struct Duplicate {
  // The object's identity: the address of its member table, which stays where it is for as long
  // as the document lives and the object is not copied (moving the document keeps it).
  const void* object = nullptr;
  std::string key;
  // The member of the root object that the object lies in: its key in the finished document
  // (valid as `object` is); none for the root object itself and when the root is no object.
  std::optional<std::string_view> root_member;
};

// The identity of an object value, as Duplicate::object gives it; null for any other value.
const void* identity(const Json& value);

class Error : public std::runtime_error {
 public:
  enum class Kind { Syntax, TooDeep, DuplicateKey };
  // Syntax: `message` is nlohmann's own ("[json.exception.parse_error.101] parse error at line
  // 1, column 7: ..."), with a long token it quotes cut short. DuplicateKey: `key` is the key.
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

// Reads `text` as one JSON value; a raw NUL byte anywhere in it, and a leading byte order mark,
// are syntax errors. With the rule Note, the repeated keys are appended to `duplicates` (when
// given) in the order they were met. Throws Error.
Json read(std::string_view text, const Options& options, std::vector<Duplicate>* duplicates = nullptr);

// The value of the root object's member `name`, from `text` read as read() reads it (one value,
// no raw NUL, nested at most `max_depth` levels counted from the root, the same syntax errors),
// but with no other member built: a long text costs little more than itself and that member.
// Repeated keys keep their last value, the member's own too. None when the root is no object or
// has no such member. Throws Error.
std::optional<Json> read_member(std::string_view text, std::string_view name, int max_depth = kMaxDepth);

}  // namespace tandrel::json_read
