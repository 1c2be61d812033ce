#include "bridge/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "command/args.h"

namespace tandrel {
namespace {

// Deeper nesting is refused: copying and printing a value recurse once per level, so a line of a
// few hundred kilobytes of brackets would otherwise exhaust the reader thread's stack.
constexpr int kMaxNesting = 128;

// The DOM builder plus a check that no member of the top-level object occurs twice.
class StrictTopLevel : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit StrictTopLevel(Json& root) : Base(root, true) {}

  bool start_object(std::size_t n) {
    if (++depth_ > kMaxNesting) return too_deep();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxNesting) return too_deep();
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(string_t& k) {
    if (depth_ == 1) {
      if (std::find(seen_.begin(), seen_.end(), k) != seen_.end()) {
        duplicate_ = k;
        return false;
      }
      seen_.push_back(k);
    }
    return Base::key(k);
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }
  bool nested_too_deep() const { return too_deep_; }

 private:
  bool too_deep() {
    too_deep_ = true;
    return false;
  }

  int depth_ = 0;
  bool too_deep_ = false;
  std::vector<std::string> seen_;
  std::optional<std::string> duplicate_;
};

[[noreturn]] void wrong_kind(const char* member, const Json& v, const char* expected) {
  throw ProtocolError(fmt::format("ungültiger Typ für `{}`: {}, erwartet {}", member, jsonread::describe(v), expected));
}

std::optional<std::string> opt_text(const Json& obj, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) wrong_kind(member, *it, "Zeichenkette");
  return it->get<std::string>();
}

std::string req_text(const Json& obj, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end()) throw ProtocolError(fmt::format("fehlendes Feld `{}`", member));
  if (!it->is_string()) wrong_kind(member, *it, "Zeichenkette");
  return it->get<std::string>();
}

std::optional<Json> opt_value(const Json& obj, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return *it;
}

void require_object(const Json& v, const char* record) {
  if (!v.is_object())
    throw ProtocolError(fmt::format("ungültiger Typ: {}, erwartet struct {}", jsonread::describe(v), record));
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the JSON string that starts at s[i] (a quotation mark).
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// Past the JSON value that starts at s[i].
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::string_view> raw_member_text(std::string_view s, std::string_view name) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::size_t key_end = skip_string(s, i);
    std::string_view key = s.substr(i + 1, key_end - i - 2);
    i = key_end;
    while (i < s.size() && (is_ws(s[i]) || s[i] == ':')) ++i;
    std::size_t value_end = skip_value(s, i);
    if (key == name) return s.substr(i, value_end - i);
    i = value_end;
  }
}

BridgeMessage parse_bridge_message(std::string_view line) {
  Json root;
  StrictTopLevel sax(root);
  try {
    if (!Json::sax_parse(line.begin(), line.end(), &sax, nlohmann::detail::input_format_t::json, true)) {
      if (sax.duplicate()) throw ProtocolError(fmt::format("doppeltes Feld `{}`", *sax.duplicate()));
      if (sax.nested_too_deep())
        throw ProtocolError(fmt::format("zu tief verschachtelt (mehr als {} Ebenen)", kMaxNesting));
      throw ProtocolError("ungültiges JSON");
    }
  } catch (const Json::exception& e) {
    throw ProtocolError(e.what());
  }
  require_object(root, "BridgeMessage");
  BridgeMessage m;
  m.type = req_text(root, "type");
  m.id = opt_text(root, "id");
  m.event = opt_text(root, "event");
  m.payload = opt_value(root, "payload");
  m.result = opt_value(root, "result");
  m.error = opt_text(root, "error");
  if (m.payload) {
    if (auto raw = raw_member_text(line, "payload")) m.raw_payload = *raw;
  }
  return m;
}

AgentEvent read_agent_event(const Json& payload) {
  require_object(payload, "AgentEvent");
  AgentEvent e;
  e.type = opt_text(payload, "type");
  e.id = req_text(payload, "id");
  e.task = opt_text(payload, "task");
  if (auto it = payload.find("code"); it != payload.end() && !it->is_null()) {
    bool fits = false;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      auto v = it->get<std::int64_t>();
      fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    } else if (it->is_number_unsigned()) {
      fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    }
    if (!fits) wrong_kind("code", *it, "Ganzzahl (32 Bit)");
    e.code = static_cast<std::int32_t>(it->get<std::int64_t>());
  }
  return e;
}

ToolEvent read_tool_event(const Json& payload) {
  require_object(payload, "ToolEvent");
  ToolEvent t;
  t.id = req_text(payload, "id");
  t.tool = opt_text(payload, "tool");
  t.input = opt_value(payload, "input");
  t.output = opt_value(payload, "output");
  if (auto it = payload.find("success"); it != payload.end() && !it->is_null()) {
    if (!it->is_boolean()) wrong_kind("success", *it, "Wahrheitswert");
    t.success = it->get<bool>();
  }
  return t;
}

}  // namespace tandrel
