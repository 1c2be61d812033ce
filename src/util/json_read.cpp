#include "util/json_read.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "util/json_describe.h"
#include "util/text.h"

namespace tandrel::json_read {
namespace {

// Builds the document like nlohmann's own DOM parser, applying the depth limit and the
// duplicate-key rules. No value is ever copied: an ordered object's table holds const keys, so
// growing it copies every value it already holds, once per level below. Objects therefore
// collect their members here, each key found through a hash, and become a table of exactly
// their size when they close; arrays grow by moving their elements.
class Builder {
 public:
  explicit Builder(const Options& options) : options_(options) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Open& top = stack_.back();
    // The value before this key is complete: the notes made while it was read are its own.
    if (!top.members.empty()) top.members[top.current].notes_to = notes_.size();
    auto [at, fresh] = top.index.try_emplace(k, top.members.size());
    if (fresh) {
      top.members.push_back(Member{std::move(k), Json()});
    } else {
      DuplicateKeys rule = stack_.size() == 1 ? options_.top_level : options_.nested;
      if (rule == DuplicateKeys::Refuse) {
        failure_.emplace(Error::Kind::DuplicateKey, "duplicate key", k);
        return false;
      }
      // The old value goes: so do the notes about objects inside it.
      Member& m = top.members[at->second];
      for (std::size_t i = m.notes_from; i < m.notes_to; ++i) notes_[i].dropped = true;
      if (rule == DuplicateKeys::Note && !m.noted) {
        m.noted = true;
        top.own_notes.push_back(notes_.size());
        notes_.push_back({Duplicate{nullptr, k, std::nullopt}, root_member(), false});
      }
    }
    top.current = at->second;
    top.members[top.current].notes_from = notes_.size();
    return true;
  }

  bool parse_error(std::size_t, const std::string& token, const Json::exception& ex) {
    failure_.emplace(Error::Kind::Syntax, shortened(ex.what(), token));
    return false;
  }

  Json take() { return std::move(root_); }
  // Before take(): the root member a note names is a key of the finished root object.
  std::vector<Duplicate> take_noted() {
    std::vector<Duplicate> out;
    for (auto& n : notes_) {
      if (n.dropped) continue;
      if (n.root_member != kNoMember)
        n.duplicate.root_member = (root_.get_ref<const Json::object_t&>().begin() + n.root_member)->first;
      out.push_back(std::move(n.duplicate));
    }
    return out;
  }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  struct Member {
    std::string key;
    Json value;
    bool noted = false;
    // The notes made while the member's value was read: [notes_from, notes_to).
    std::size_t notes_from = 0;
    std::size_t notes_to = 0;
  };
  // A container the parser is inside of.
  struct Open {
    bool is_object = false;
    Json array;                                          // !is_object
    std::vector<Member> members;                         // in the order first given
    std::unordered_map<std::string, std::size_t> index;  // key → place in `members`
    std::size_t current = 0;                             // the member being read
    std::vector<std::size_t> own_notes;                  // notes about this object
  };
  // The stack grows by moving what it holds, however much the open containers hold.
  static_assert(std::is_nothrow_move_constructible_v<Open>);

  // A note names its root member by place, not by a copy: every object under one long key may
  // repeat a key of its own.
  static constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);
  struct Note {
    Duplicate duplicate;
    std::size_t root_member;  // place in the root object, or kNoMember
    bool dropped;
  };

  bool open(bool is_object) {
    if (options_.max_depth > 0 && stack_.size() >= static_cast<std::size_t>(options_.max_depth)) {
      failure_.emplace(Error::Kind::TooDeep, "nested more than " + std::to_string(options_.max_depth) + " levels deep");
      return false;
    }
    Open o;
    o.is_object = is_object;
    if (!is_object) o.array = Json::array();
    stack_.push_back(std::move(o));
    return true;
  }

  bool close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    if (!done.is_object) return place(std::move(done.array));
    Json object = Json::object();
    auto& table = object.get_ref<Json::object_t&>();
    table.reserve(done.members.size());
    for (auto& m : done.members) table.emplace_back(std::move(m.key), std::move(m.value));
    for (std::size_t i : done.own_notes) notes_[i].duplicate.object = &table;
    return place(std::move(object));
  }

  // Puts a finished value where the parser stands.
  bool place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Open& top = stack_.back(); top.is_object) {
      top.members[top.current].value = std::move(v);
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }

  std::size_t root_member() const {
    if (stack_.size() < 2 || !stack_.front().is_object) return kNoMember;
    return stack_.front().current;
  }

  // nlohmann quotes the whole token it stopped in: a megabyte of digits would make a megabyte
  // of message.
  static std::string shortened(std::string message, const std::string& token) {
    constexpr std::size_t kShown = json_describe::kQuotedBytes;
    if (token.size() <= kShown) return message;
    if (auto at = message.find("'" + token + "'"); at != std::string::npos)
      message.replace(at + 1, token.size(), std::string(text::cut_utf8(token, kShown)) + "...");
    return message;
  }

  const Options& options_;
  Json root_;
  std::vector<Open> stack_;
  std::vector<Note> notes_;
  std::optional<Error> failure_;
};

// A syntax error at the start of a line and column, worded as nlohmann words its own.
Error syntax_error_at(std::string_view text, std::size_t at, std::string_view what) {
  std::string_view before = text.substr(0, at);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return Error(Error::Kind::Syntax, "[json.exception.parse_error.101] parse error at line " + std::to_string(line) +
                                        ", column " + std::to_string(column) + ": syntax error while parsing value - " +
                                        std::string(what));
}

// Hands the builder only the events of one member of the root object, so the rest of the text is
// checked as strictly and nested as deep as ever but never built. The builder's root becomes that
// member's value; a later occurrence replaces an earlier one.
class MemberFilter {
 public:
  MemberFilter(Builder& builder, std::string_view name, int max_depth)
      : builder_(builder), name_(name), max_depth_(max_depth) {}

  bool null() { return !keeping(depth_) || builder_.null(); }
  bool boolean(bool v) { return !keeping(depth_) || builder_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return !keeping(depth_) || builder_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return !keeping(depth_) || builder_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return !keeping(depth_) || builder_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return !keeping(depth_) || builder_.string(v); }
  bool binary(Json::binary_t& v) { return !keeping(depth_) || builder_.binary(v); }

  bool start_object(std::size_t n) { return open() && (!keeping(depth_ - 1) || builder_.start_object(n)); }
  bool start_array(std::size_t n) { return open() && (!keeping(depth_ - 1) || builder_.start_array(n)); }
  bool end_object() { return !keeping(--depth_) || builder_.end_object(); }
  bool end_array() { return !keeping(--depth_) || builder_.end_array(); }

  bool key(Json::string_t& k) {
    if (depth_ > 1) return !keeping(depth_) || builder_.key(k);
    wanted_ = k == name_;
    found_ = found_ || wanted_;
    return true;
  }

  bool parse_error(std::size_t at, const std::string& token, const Json::exception& ex) {
    return builder_.parse_error(at, token, ex);
  }

  bool found() const { return found_; }
  const std::optional<Error>& failure() const { return failure_ ? failure_ : builder_.failure(); }

 private:
  // An event inside `depth` containers belongs to the member when it comes after the member's
  // key, within the root object.
  bool keeping(int depth) const { return wanted_ && depth >= 1; }

  bool open() {
    if (max_depth_ > 0 && depth_ >= max_depth_) {
      failure_.emplace(Error::Kind::TooDeep, "nested more than " + std::to_string(max_depth_) + " levels deep");
      return false;
    }
    ++depth_;
    return true;
  }

  Builder& builder_;
  std::string_view name_;
  int max_depth_;
  int depth_ = 0;  // containers open
  bool wanted_ = false;
  bool found_ = false;
  std::optional<Error> failure_;
};

// Runs nlohmann's SAX parser with `handler` over the whole text under the reader's rules; throws
// the handler's failure or the syntax error.
template <class Handler>
void parse_strictly(std::string_view text, Handler& handler) {
  // nlohmann skips a leading byte order mark; in JSON text it is neither white space nor a value.
  if (text.starts_with("\xEF\xBB\xBF"))
    throw syntax_error_at(text, 0, "unexpected byte order mark; expected '[', '{', or a literal");
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &handler, Json::input_format_t::json, true);
  } catch (const Json::exception& e) {
    throw Error(Error::Kind::Syntax, e.what());
  }
  if (!ok) throw handler.failure() ? *handler.failure() : Error(Error::Kind::Syntax, "parse error");
  // nlohmann's lexer takes a raw NUL for the end of the input (a NUL inside a string it refuses
  // itself), so a finished value followed by a NUL passes with the rest unread.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    throw syntax_error_at(text, nul, "invalid literal; last read: '<U+0000>'; expected end of input");
}

}  // namespace

const void* identity(const Json& value) {
  return value.is_object() ? &value.get_ref<const Json::object_t&>() : nullptr;
}

std::string Error::reason() const {
  std::string msg = what();
  if (msg.starts_with("[json.exception.")) {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

Json read(std::string_view text, const Options& options, std::vector<Duplicate>* duplicates) {
  Builder builder(options);
  parse_strictly(text, builder);
  if (duplicates) {
    auto noted = builder.take_noted();
    duplicates->insert(duplicates->end(), std::make_move_iterator(noted.begin()), std::make_move_iterator(noted.end()));
  }
  return builder.take();
}

std::optional<Json> read_member(std::string_view text, std::string_view name, int max_depth) {
  const Options inside{.max_depth = 0, .top_level = DuplicateKeys::LastWins, .nested = DuplicateKeys::LastWins};
  Builder builder(inside);
  MemberFilter filter(builder, name, max_depth);
  parse_strictly(text, filter);
  if (!filter.found()) return std::nullopt;
  return builder.take();
}

}  // namespace tandrel::json_read
