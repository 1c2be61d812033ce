#include "util/strict_json.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tandrel::strict_json {
namespace {

// Builds the document like nlohmann's own DOM parser, but notes keys that an object repeats.
// Objects are told apart by their place in the document: their address is only stable once
// the whole document stands (ordered maps copy their members when they grow).
class Builder {
 public:
  struct Step {
    bool is_index;
    std::size_t index;
    std::string key;
  };
  struct Noted {
    std::vector<Step> path;  // where the object stands
    std::string key;
  };

  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(Json::number_integer_t v) { return put(v), true; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v), true; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v), true; }
  bool string(Json::string_t& v) { return put(std::move(v)), true; }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))), true; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    Json& obj = *stack_.back();
    if (obj.contains(k)) noted_.push_back({path_, k});
    key_ = k;
    slot_ = &obj[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::vector<Noted>& noted() const { return noted_; }
  const std::string& error() const { return error_; }

 private:
  bool open(Json container) {
    Step step{false, 0, {}};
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
    if (!path_.empty() && path_.size() >= stack_.size()) path_.pop_back();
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

  Json root_;
  std::vector<Json*> stack_;
  std::vector<Step> path_;  // the place of the innermost open container below the root
  Json* slot_ = nullptr;
  std::string key_;
  std::vector<Noted> noted_;
  std::string error_;
};

const Json* locate(const Json& root, const std::vector<Builder::Step>& path) {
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

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the reason.
std::string clean_message(std::string msg) {
  if (msg.starts_with("[json.exception.")) {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

}  // namespace

Json parse(std::string_view text, std::vector<DuplicateKey>& duplicates) {
  // nlohmann skips a leading byte order mark; in JSON text it is neither white space nor a value.
  if (text.starts_with("\xEF\xBB\xBF"))
    throw Error("syntax error at line 1, column 1: unexpected byte order mark; expected a value");
  Builder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    throw Error(clean_message(e.what()));
  }
  if (!ok) throw Error(clean_message(builder.error().empty() ? "parse error" : builder.error()));
  Json root = builder.take();
  // The document is complete: object addresses no longer change.
  for (const auto& n : builder.noted()) {
    const Json* obj = locate(root, n.path);
    if (obj && obj->is_object()) duplicates.push_back({&obj->get_ref<const Json::object_t&>(), n.key});
  }
  return root;
}

Json parse(std::string_view text) {
  std::vector<DuplicateKey> ignored;
  return parse(text, ignored);
}

bool is_duplicate(const std::vector<DuplicateKey>& duplicates, const Json& object, std::string_view key) {
  if (!object.is_object() || duplicates.empty()) return false;
  const void* id = &object.get_ref<const Json::object_t&>();
  for (const auto& d : duplicates)
    if (d.object == id && d.key == key) return true;
  return false;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace tandrel::strict_json
