#include "bridge/protocol.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "command/args.h"
#include "util/json_dump.h"
#include "util/json_read.h"
#include "util/log.h"

namespace tandrel {
namespace {

// A member of the line's own object may be given once; inside it the last occurrence counts.
constexpr json_read::Options kLineRules{.top_level = json_read::DuplicateKeys::Refuse,
                                        .nested = json_read::DuplicateKeys::LastWins};

[[noreturn]] void wrong_kind(const char* member, const Json& v, const char* expected) {
  throw ProtocolError(fmt::format("ungültiger Typ für `{}`: {}, erwartet {}", member, jsonread::describe(v), expected));
}

// The protocol's rules for its records: objects only; an optional member may be absent or null.
struct ProtocolRules {
  [[noreturn]] void not_a_record(const Json& v, const char* record) const {
    throw ProtocolError(fmt::format("ungültiger Typ: {}, erwartet struct {}", jsonread::describe(v), record));
  }
  [[noreturn]] void missing(const char* member) const {
    throw ProtocolError(fmt::format("fehlendes Feld `{}`", member));
  }
  void check_once(const Json&, const char*) const {}

  template <class M>
  M value(const Json& v, const char* member) const {
    if constexpr (jsonread::is_optional_v<M>) {
      if (v.is_null()) return std::nullopt;
      return value<typename M::value_type>(v, member);
    } else if constexpr (std::is_same_v<M, Json>) {
      return v;
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (!v.is_string()) wrong_kind(member, v, "Zeichenkette");
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<M, bool>) {
      if (!v.is_boolean()) wrong_kind(member, v, "Wahrheitswert");
      return v.get<bool>();
    } else {
      static_assert(std::is_same_v<M, std::int32_t>);
      bool fits = false;
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto i = v.get<std::int64_t>();
        fits = i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
      } else if (v.is_number_unsigned()) {
        fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      }
      if (!fits) wrong_kind(member, v, "Ganzzahl (32 Bit)");
      return static_cast<std::int32_t>(v.get<std::int64_t>());
    }
  }
};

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
  try {
    root = json_read::read(line, kLineRules);
  } catch (const json_read::Error& e) {
    switch (e.kind()) {
      case json_read::Error::Kind::DuplicateKey: throw ProtocolError(fmt::format("doppeltes Feld `{}`", e.key()));
      case json_read::Error::Kind::TooDeep:
        throw ProtocolError(fmt::format("zu tief verschachtelt (mehr als {} Ebenen)", json_read::kMaxDepth));
      case json_read::Error::Kind::Syntax: break;
    }
    throw ProtocolError(e.what());
  }
  BridgeMessage m = read_record<BridgeMessage>(root, ProtocolRules{});
  if (m.payload) {
    if (auto raw = raw_member_text(line, "payload")) m.raw_payload = *raw;
  }
  return m;
}

AgentEvent read_agent_event(const Json& payload) { return read_record<AgentEvent>(payload, ProtocolRules{}); }

ToolEvent read_tool_event(const Json& payload) { return read_record<ToolEvent>(payload, ProtocolRules{}); }

namespace {

// An integer that fits a signed 64-bit value (never a fraction or a text).
std::optional<std::int64_t> int64_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<ResultStats> result_stats(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto sid = payload.find("session_id");
  if (sid == payload.end() || !sid->is_string()) return std::nullopt;
  ResultStats s;
  s.claude_session_id = sid->get<std::string>();
  if (auto c = payload.find("cost"); c != payload.end() && c->is_number()) s.cost = c->get<double>();
  if (auto t = payload.find("tokens"); t != payload.end() && t->is_object()) {
    s.tokens_in = int64_member(*t, "input");
    s.tokens_out = int64_member(*t, "output");
  }
  return s;
}

std::optional<std::string> text_member(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto t = payload.find("text");
  if (t == payload.end() || !t->is_string()) return std::nullopt;
  return t->get<std::string>();
}

// The payload exactly as the daemon sent it.
std::string unchanged(const BridgeMessage& m) {
  return m.raw_payload.empty() ? dump_json(*m.payload) : std::string(m.raw_payload);
}

template <class E, class Record, class ReadFn>
BridgeEvent with_record(const BridgeMessage& m, ReadFn read) {
  Record r;
  try {
    r = read(*m.payload);
  } catch (const ProtocolError&) {
    log::ignored("an event whose payload does not fit its kind is dropped");
    return bridge_event::Ignored{};
  }
  return E{std::move(r), unchanged(m)};
}

BridgeEvent event_of(const BridgeMessage& m) {
  namespace ev = bridge_event;
  if (m.type == "response") {
    if (!m.id) return ev::Ignored{};
    return ev::Response{*m.id, m.result ? std::optional<std::string>(dump_json(*m.result)) : std::nullopt};
  }
  if (m.type != "event" || !m.event || !m.payload) return ev::Ignored{};
  const std::string& name = *m.event;
  if (name == "text") return ev::Text{unchanged(m), text_member(*m.payload)};
  if (name == "ready") return ev::Ready{};
  if (name == "result") return ev::Result{result_stats(*m.payload), unchanged(m)};
  if (name == "tool-start") return with_record<ev::ToolStart, ToolEvent>(m, read_tool_event);
  if (name == "tool-end") return with_record<ev::ToolEnd, ToolEvent>(m, read_tool_event);
  if (name == "agent-started" || name == "subagent-start")
    return with_record<ev::AgentStarted, AgentEvent>(m, read_agent_event);
  if (name == "agent-stopped" || name == "subagent-stop")
    return with_record<ev::AgentStopped, AgentEvent>(m, read_agent_event);
  if (name == "all-stopped") return ev::AllStopped{};
  if (name == "session-reset") return ev::SessionReset{unchanged(m)};
  return ev::Other{name, unchanged(m)};
}

// One validating pass over a line that builds no tree: it applies the line's rules (depth, a
// top-level member given once), keeps the few members the reader looks at and finds where the
// payload's text lies. Anything out of the ordinary is left to the full reading above.
namespace scan {

using namespace std::string_view_literals;

enum class Kind : std::uint8_t { Absent, Null, String, Bool, Integer, Unsigned, Float, Object, Array };

// One member's value as far as the pass keeps it: its kind, and the scalar of that kind.
struct Value {
  Kind kind = Kind::Absent;
  bool boolean = false;
  union {
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer;
    double floating;
  };
  std::string text;  // String

  bool absent_or_null() const { return kind == Kind::Absent || kind == Kind::Null; }
};

// A character iterator that tells where the parser is reading: the copy the parser works with
// (the last one made) enters itself in `live`. nlohmann reads its input one character at a time,
// looking ahead by at most one character, which it takes back without reading it again.
struct Cursor {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Cursor(const char* at, const Cursor** live) : at(at), live(live) { enter(); }
  Cursor(const Cursor& other) : at(other.at), live(other.live) { enter(); }
  Cursor& operator=(const Cursor& other) {
    at = other.at;
    live = other.live;
    enter();
    return *this;
  }
  ~Cursor() {
    if (live && *live == this) *live = nullptr;
  }

  reference operator*() const { return *at; }
  Cursor& operator++() {
    ++at;
    return *this;
  }
  Cursor operator++(int) {
    Cursor before(*this);
    ++at;
    enter();
    return before;
  }
  bool operator==(const Cursor& other) const { return at == other.at; }

  const char* at;
  const Cursor** live;  // null: not followed

 private:
  void enter() {
    if (live) *live = this;
  }
};

struct Line {
  Value type, id, event, error, result;
  Value payload;  // kind only
  std::size_t payload_begin = 0, payload_end = 0;
  bool payload_key_plain = false;  // written as "payload", without escapes

  // The payload's own members, when it is an object (the last occurrence counts).
  Value p_id, p_tool, p_success, p_type, p_task, p_code, p_session_id, p_cost, p_tokens, p_text;
  Value t_input, t_output;  // members of the payload's "tokens" object
};

class Handler {
 public:
  Handler(std::string_view line, const Cursor* const* reading) : line_(line), reading_(reading) {}

  bool null() { return put(Kind::Null); }
  bool boolean(bool v) {
    if (slot_) slot_->boolean = v;
    return put(Kind::Bool);
  }
  bool number_integer(Json::number_integer_t v) {
    if (slot_) slot_->integer = v;
    return put(Kind::Integer);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (slot_) slot_->unsigned_integer = v;
    return put(Kind::Unsigned);
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    if (slot_) slot_->floating = v;
    return put(Kind::Float);
  }
  bool string(Json::string_t& v) {
    if (slot_) slot_->text = v;  // a copy: the lexer keeps its buffer for the next string
    return put(Kind::String);
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    slot_ = nullptr;
    if (depth_ == 1) {
      const int member = top_member(k);
      if (!first_time(member, k)) return false;  // given twice: the full reading names the member
      slot_ = top_slot(member);
      if (slot_ == &out_.payload) {
        const std::size_t at = offset();
        out_.payload_key_plain = at >= 9 && at <= line_.size() && line_.substr(at - 9, 9) == "\"payload\""sv;
        out_.payload_begin = value_start(at);
      }
    } else if (depth_ == 2 && in_payload_ && out_.payload.kind == Kind::Object) {
      slot_ = payload_member(k);
      if (slot_ == &out_.p_tokens) out_.t_input.kind = out_.t_output.kind = Kind::Absent;
    } else if (depth_ == 3 && in_tokens_) {
      if (k == "input"sv) slot_ = &out_.t_input;
      if (k == "output"sv) slot_ = &out_.t_output;
    }
    if (slot_) slot_->kind = Kind::Absent;  // a later occurrence replaces an earlier one
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  bool root_is_object() const { return root_ == Kind::Object; }
  Line& result() { return out_; }

 private:
  // Whether the line's own object has not had the member `k` yet (`member`: its top_member).
  bool first_time(int member, const std::string& k) {
    if (member >= 0) {
      const unsigned bit = 1u << member;
      if (seen_members_ & bit) return false;
      seen_members_ |= bit;
      return true;
    }
    return seen_others_.insert(k).second;
  }

  // How far the parser has read; past the end when that is not known.
  std::size_t offset() const {
    return *reading_ ? static_cast<std::size_t>((*reading_)->at - line_.data()) : line_.size() + 1;
  }

  // Past the white space and the colon after a key.
  std::size_t value_start(std::size_t i) const {
    while (i < line_.size() && (is_ws(line_[i]) || line_[i] == ':')) ++i;
    return i;
  }

  // The members of the line's own object that the pass keeps; -1 for any other.
  static int top_member(const std::string& k) {
    if (k == "type"sv) return 0;
    if (k == "id"sv) return 1;
    if (k == "event"sv) return 2;
    if (k == "payload"sv) return 3;
    if (k == "result"sv) return 4;
    if (k == "error"sv) return 5;
    return -1;
  }
  Value* top_slot(int member) {
    switch (member) {
      case 0: return &out_.type;
      case 1: return &out_.id;
      case 2: return &out_.event;
      case 3: return &out_.payload;
      case 4: return &out_.result;
      case 5: return &out_.error;
      default: return nullptr;
    }
  }

  Value* payload_member(const std::string& k) {
    switch (k.size()) {
      case 2: return k == "id"sv ? &out_.p_id : nullptr;
      case 4:
        if (k == "tool"sv) return &out_.p_tool;
        if (k == "type"sv) return &out_.p_type;
        if (k == "task"sv) return &out_.p_task;
        if (k == "code"sv) return &out_.p_code;
        if (k == "cost"sv) return &out_.p_cost;
        if (k == "text"sv) return &out_.p_text;
        return nullptr;
      case 6: return k == "tokens"sv ? &out_.p_tokens : nullptr;
      case 7: return k == "success"sv ? &out_.p_success : nullptr;
      case 10: return k == "session_id"sv ? &out_.p_session_id : nullptr;
      default: return nullptr;
    }
  }

  bool put(Kind kind) {
    if (depth_ == 0) root_ = kind;
    if (!slot_) return true;
    slot_->kind = kind;
    if (slot_ == &out_.payload && kind != Kind::Null) out_.payload_end = scalar_end(kind);
    slot_ = nullptr;
    return true;
  }

  // Where the payload's scalar ends: a string or literal has just been read whole; a number may
  // have been read one character beyond.
  std::size_t scalar_end(Kind kind) const {
    if (kind == Kind::String || kind == Kind::Bool) return offset();
    std::size_t i = out_.payload_begin;
    while (i < line_.size() && line_[i] != ',' && line_[i] != '}' && line_[i] != ']' && !is_ws(line_[i])) ++i;
    return i;
  }

  bool open(Kind kind) {
    if (depth_ >= json_read::kMaxDepth) return false;  // the full reading gives the reason
    if (depth_ == 0) root_ = kind;
    if (slot_) {
      slot_->kind = kind;
      if (slot_ == &out_.payload) in_payload_ = true;
      if (slot_ == &out_.p_tokens && kind == Kind::Object) in_tokens_ = true;
      slot_ = nullptr;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1 && in_payload_) {
      in_payload_ = false;
      out_.payload_end = offset();
    } else if (depth_ == 2) {
      in_tokens_ = false;
    }
    slot_ = nullptr;
    return true;
  }

  std::string_view line_;
  const Cursor* const* reading_;
  Line out_;
  int depth_ = 0;
  Kind root_ = Kind::Absent;
  Value* slot_ = nullptr;  // where the value being read goes, if anywhere
  bool in_payload_ = false;
  bool in_tokens_ = false;
  unsigned seen_members_ = 0;             // of the members top_member knows, one bit each
  std::unordered_set<std::string> seen_others_;  // the others, each looked up once
};

bool is_text_or_null(const Value& v) { return v.absent_or_null() || v.kind == Kind::String; }

std::optional<std::string> optional_text(Value& v) {
  if (v.kind == Kind::String) return std::move(v.text);
  return std::nullopt;
}

// The rules of ProtocolRules, on what the pass kept.
bool optional_text_reads(const Value& v) { return is_text_or_null(v); }
bool optional_bool_reads(const Value& v) { return v.absent_or_null() || v.kind == Kind::Bool; }
bool optional_int32_reads(const Value& v) {
  if (v.absent_or_null()) return true;
  if (v.kind == Kind::Integer)
    return v.integer >= std::numeric_limits<std::int32_t>::min() &&
           v.integer <= std::numeric_limits<std::int32_t>::max();
  if (v.kind == Kind::Unsigned)
    return v.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return false;
}
std::optional<std::int32_t> optional_int32(const Value& v) {
  if (v.kind == Kind::Integer) return static_cast<std::int32_t>(v.integer);
  if (v.kind == Kind::Unsigned) return static_cast<std::int32_t>(v.unsigned_integer);
  return std::nullopt;
}

// Tool events keep input and output in the payload text they pass on.
std::optional<ToolEvent> tool_event(Line& l) {
  if (l.payload.kind != Kind::Object || l.p_id.kind != Kind::String || !optional_text_reads(l.p_tool) ||
      !optional_bool_reads(l.p_success))
    return std::nullopt;
  ToolEvent t;
  t.id = std::move(l.p_id.text);
  t.tool = optional_text(l.p_tool);
  if (l.p_success.kind == Kind::Bool) t.success = l.p_success.boolean;
  return t;
}

std::optional<AgentEvent> agent_event(Line& l) {
  if (l.payload.kind != Kind::Object || l.p_id.kind != Kind::String || !optional_text_reads(l.p_type) ||
      !optional_text_reads(l.p_task) || !optional_int32_reads(l.p_code))
    return std::nullopt;
  AgentEvent a;
  a.type = optional_text(l.p_type);
  a.id = std::move(l.p_id.text);
  a.task = optional_text(l.p_task);
  a.code = optional_int32(l.p_code);
  return a;
}

std::optional<std::int64_t> int64_of(const Value& v) {
  if (v.kind == Kind::Unsigned) {
    if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v.unsigned_integer);
  }
  if (v.kind == Kind::Integer) return v.integer;
  return std::nullopt;
}

std::optional<ResultStats> result_stats(Line& l) {
  if (l.payload.kind != Kind::Object || l.p_session_id.kind != Kind::String) return std::nullopt;
  ResultStats s;
  s.claude_session_id = std::move(l.p_session_id.text);
  switch (l.p_cost.kind) {
    case Kind::Integer: s.cost = static_cast<double>(l.p_cost.integer); break;
    case Kind::Unsigned: s.cost = static_cast<double>(l.p_cost.unsigned_integer); break;
    case Kind::Float: s.cost = l.p_cost.floating; break;
    default: break;
  }
  if (l.p_tokens.kind == Kind::Object) {
    s.tokens_in = int64_of(l.t_input);
    s.tokens_out = int64_of(l.t_output);
  }
  return s;
}

// The payload exactly as sent: where the parser saw it, if that holds the kind of value the
// parser saw there, else as raw_member_text finds it.
std::optional<std::string_view> payload_text(std::string_view line, const Line& l) {
  if (l.payload_key_plain && l.payload_begin < l.payload_end && l.payload_end <= line.size()) {
    std::string_view raw = line.substr(l.payload_begin, l.payload_end - l.payload_begin);
    const char first = raw.front(), last = raw.back();
    bool fits = false;
    switch (l.payload.kind) {
      case Kind::Object: fits = first == '{' && last == '}'; break;
      case Kind::Array: fits = first == '[' && last == ']'; break;
      case Kind::String: fits = raw.size() >= 2 && first == '"' && last == '"'; break;
      case Kind::Bool: fits = raw == "true"sv || raw == "false"sv; break;
      default: fits = first == '-' || (first >= '0' && first <= '9'); break;
    }
    if (fits) return raw;
  }
  return raw_member_text(line, "payload");
}

// The event of an ordinary event line; nothing when the full reading must decide.
std::optional<BridgeEvent> read_event(std::string_view line, bool& valid_json) {
  namespace ev = bridge_event;
  // nlohmann skips a leading byte order mark: the full reading refuses such a line.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser would take a raw NUL for the end of the line and leave the rest unchecked: the
  // full reading refuses such a line, after the reader has checked its UTF-8.
  if (std::memchr(line.data(), '\0', line.size())) return std::nullopt;
  const Cursor* reading = nullptr;
  Handler h(line, &reading);
  bool ok = false;
  try {
    ok = Json::sax_parse(Cursor(line.data(), &reading), Cursor(line.data() + line.size(), nullptr), &h,
                         Json::input_format_t::json, true);
  } catch (const Json::exception&) {
    log::ignored("the full reading decides on a line the quick one cannot take");
    return std::nullopt;
  }
  valid_json = ok;
  if (!ok || !h.root_is_object()) return std::nullopt;
  Line& l = h.result();
  if (l.type.kind != Kind::String || !is_text_or_null(l.id) || !is_text_or_null(l.event) || !is_text_or_null(l.error))
    return std::nullopt;
  if (l.type.text == "response"sv) return std::nullopt;  // its result is written anew
  if (l.type.text != "event"sv || l.event.kind != Kind::String || l.payload.absent_or_null()) return ev::Ignored{};

  const std::string& name = l.event.text;
  if (name == "ready"sv) return ev::Ready{};
  if (name == "all-stopped"sv) return ev::AllStopped{};
  const bool tool = name == "tool-start"sv || name == "tool-end"sv;
  const bool agent_start = name == "agent-started"sv || name == "subagent-start"sv;
  const bool agent_stop = name == "agent-stopped"sv || name == "subagent-stop"sv;
  std::optional<ToolEvent> tool_record;
  std::optional<AgentEvent> agent_record;
  if (tool && !(tool_record = tool_event(l))) return ev::Ignored{};
  if ((agent_start || agent_stop) && !(agent_record = agent_event(l))) return ev::Ignored{};

  auto raw = payload_text(line, l);
  if (!raw) return std::nullopt;
  std::string payload(*raw);

  if (name == "text"sv) return ev::Text{std::move(payload), optional_text(l.p_text)};
  if (name == "result"sv) return ev::Result{result_stats(l), std::move(payload)};
  if (name == "tool-start"sv) return ev::ToolStart{std::move(*tool_record), std::move(payload)};
  if (name == "tool-end"sv) return ev::ToolEnd{std::move(*tool_record), std::move(payload)};
  if (agent_start) return ev::AgentStarted{std::move(*agent_record), std::move(payload)};
  if (agent_stop) return ev::AgentStopped{std::move(*agent_record), std::move(payload)};
  if (name == "session-reset"sv) return ev::SessionReset{std::move(payload)};
  return ev::Other{name, std::move(payload)};
}

}  // namespace scan

}  // namespace

std::optional<BridgeEvent> read_bridge_event_quickly(std::string_view line, bool& valid_json) {
  valid_json = false;
  return scan::read_event(line, valid_json);
}

BridgeEvent read_bridge_event_fully(std::string_view line) { return event_of(parse_bridge_message(line)); }

BridgeEvent read_bridge_event(std::string_view line) {
  bool valid_json = false;
  if (auto event = scan::read_event(line, valid_json)) return std::move(*event);
  return read_bridge_event_fully(line);
}

}  // namespace tandrel
