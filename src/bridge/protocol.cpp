#include "bridge/protocol.h"

#include <fmt/format.h>

#include <limits>

#include "command/args.h"
#include "util/json_dump.h"
#include "util/json_read.h"

namespace tandrel {
namespace {

// Deeper nesting is refused: copying and printing a value recurse once per level, so a line of a
// few hundred kilobytes of brackets would otherwise exhaust the reader thread's stack.
constexpr int kMaxNesting = 128;

// A member of the line's own object may be given once; inside it the last occurrence counts.
constexpr json_read::Options kLineRules{kMaxNesting, json_read::DuplicateKeys::Refuse,
                                        json_read::DuplicateKeys::LastWins};

[[noreturn]] void wrong_kind(const char* member, const Json& v, const char* expected) {
  throw ProtocolError(fmt::format("ungültiger Typ für `{}`: {}, erwartet {}", member, jsonread::describe(v), expected));
}

// One member by the protocol's rules for its type.
template <class M>
struct MemberReader;

template <>
struct MemberReader<std::string> {
  static std::string read(const Json& obj, const char* member) {
    auto it = obj.find(member);
    if (it == obj.end()) throw ProtocolError(fmt::format("fehlendes Feld `{}`", member));
    if (!it->is_string()) wrong_kind(member, *it, "Zeichenkette");
    return it->get<std::string>();
  }
};

// Optional members: absent and null are the same.
template <class T>
struct MemberReader<std::optional<T>> {
  static std::optional<T> read(const Json& obj, const char* member) {
    auto it = obj.find(member);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return value(*it, member);
  }
  static T value(const Json& v, const char* member) {
    if constexpr (std::is_same_v<T, Json>) {
      return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) wrong_kind(member, v, "Zeichenkette");
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) wrong_kind(member, v, "Wahrheitswert");
      return v.get<bool>();
    } else {
      static_assert(std::is_same_v<T, std::int32_t>);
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

// Every described member of T, in declaration order.
template <Described T>
T read_record(const Json& v) {
  constexpr auto d = description<T>();
  if (!v.is_object())
    throw ProtocolError(fmt::format("ungültiger Typ: {}, erwartet struct {}", jsonread::describe(v), d.name));
  T out{};
  for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    out.*(f.member) = MemberReader<M>::read(v, f.name);
  });
  return out;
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
  try {
    root = json_read::read(line, kLineRules);
  } catch (const json_read::Error& e) {
    switch (e.kind()) {
      case json_read::Error::Kind::DuplicateKey:
        throw ProtocolError(fmt::format("doppeltes Feld `{}`", e.key()));
      case json_read::Error::Kind::TooDeep:
        throw ProtocolError(fmt::format("zu tief verschachtelt (mehr als {} Ebenen)", kMaxNesting));
      case json_read::Error::Kind::Syntax:
        break;
    }
    throw ProtocolError(e.what());
  }
  BridgeMessage m = read_record<BridgeMessage>(root);
  if (m.payload) {
    if (auto raw = raw_member_text(line, "payload")) m.raw_payload = *raw;
  }
  return m;
}

AgentEvent read_agent_event(const Json& payload) { return read_record<AgentEvent>(payload); }

ToolEvent read_tool_event(const Json& payload) { return read_record<ToolEvent>(payload); }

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
  if (name == "text") return ev::Text{unchanged(m)};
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

}  // namespace

BridgeEvent read_bridge_event(std::string_view line) { return event_of(parse_bridge_message(line)); }

}  // namespace tandrel
