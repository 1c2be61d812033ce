#include "util/json_read.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace tandrel::json_read {
namespace {

// Builds the document like nlohmann's own DOM parser, applying the depth limit and the
// duplicate-key rules. Objects are told apart by their place in the document: their address is
// only stable once the whole document stands (ordered maps copy their members when they grow).
class Builder {
 public:
  explicit Builder(const Options& options) : options_(options) {}

  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(Json::number_integer_t v) { return put(v), true; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v), true; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v), true; }
  bool string(Json::string_t& v) { return put(std::move(v)), true; }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))), true; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Json& obj = *stack_.back();
    if (obj.contains(k)) {
      DuplicateKeys rule = stack_.size() == 1 ? options_.top_level : options_.nested;
      if (rule == DuplicateKeys::Refuse) {
        failure_.emplace(Error::Kind::DuplicateKey, "duplicate key", k);
        return false;
      }
      // The old value goes: so do the notes about objects inside it.
      std::vector<Step> member = path_;
      member.push_back(Step{false, 0, k});
      std::erase_if(noted_, [&](const Duplicate& d) {
        return d.path.size() >= member.size() && std::equal(member.begin(), member.end(), d.path.begin());
      });
      if (rule == DuplicateKeys::Note) {
        bool listed = std::any_of(noted_.begin(), noted_.end(),
                                  [&](const Duplicate& d) { return d.key == k && d.path == path_; });
        if (!listed) noted_.push_back({path_, k});
      }
    }
    key_ = k;
    slot_ = &obj[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) {
    failure_.emplace(Error::Kind::Syntax, ex.what());
    return false;
  }

  Json take() { return std::move(root_); }
  std::vector<Duplicate> take_noted() { return std::move(noted_); }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  bool open(Json container) {
    if (options_.max_depth > 0 && stack_.size() >= static_cast<std::size_t>(options_.max_depth)) {
      failure_.emplace(Error::Kind::TooDeep, "nested too deeply");
      return false;
    }
    Step step;
    if (!stack_.empty()) {
      const Json& top = *stack_.back();
      step = top.is_array() ? Step{true, top.size(), {}} : Step{false, 0, key_};
    }
    Json* placed = put(std::move(container));
    if (!stack_.empty()) path_.push_back(std::move(step));
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (!stack_.empty()) path_.pop_back();
    return true;
  }

  // Places a new value where the parser stands and answers where it lives. Containers on the
  // stack keep their address while they are open: only their own children are added.
  template <class V>
  Json* put(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(Json(std::forward<V>(v)));
      return &top.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }

  const Options& options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<Step> path_;  // the place of the innermost open container
  Json* slot_ = nullptr;
  std::string key_;
  std::vector<Duplicate> noted_;
  std::optional<Error> failure_;
};

// The syntax error at a raw NUL byte, worded and placed as nlohmann words and places its own.
Error nul_byte_error(std::string_view text, std::size_t at) {
  std::string_view before = text.substr(0, at);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return Error(Error::Kind::Syntax, "[json.exception.parse_error.101] parse error at line " + std::to_string(line) +
                                        ", column " + std::to_string(column) +
                                        ": syntax error while parsing value - invalid literal; last read: "
                                        "'<U+0000>'; expected end of input");
}

}  // namespace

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
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const Json::exception& e) {
    throw Error(Error::Kind::Syntax, e.what());
  }
  if (!ok) throw builder.failure() ? *builder.failure() : Error(Error::Kind::Syntax, "parse error");
  // nlohmann's lexer takes a raw NUL for the end of the input (a NUL inside a string it refuses
  // itself), so a finished value followed by a NUL passes with the rest unread.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) throw nul_byte_error(text, nul);
  if (duplicates) {
    auto noted = builder.take_noted();
    duplicates->insert(duplicates->end(), std::make_move_iterator(noted.begin()), std::make_move_iterator(noted.end()));
  }
  return builder.take();
}

const Json* locate(const Json& root, const std::vector<Step>& path) {
  const Json* node = &root;
  for (const auto& step : path) {
    if (step.is_index) {
      if (!node->is_array() || step.index >= node->size()) return nullptr;
      node = &(*node)[step.index];
    } else {
      if (!node->is_object()) return nullptr;
      auto it = node->find(step.key);
      if (it == node->end()) return nullptr;
      node = &*it;
    }
  }
  return node;
}

}  // namespace tandrel::json_read
