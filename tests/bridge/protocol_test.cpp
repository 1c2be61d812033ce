// The protocol records, the line framing and the request lines written to a real socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <type_traits>

#include "bridge/protocol.h"
#include "bridge/reader.h"
#include "bridge/state.h"
#include "bridge/wire.h"
#include "bridge_fixture.h"
#include "util/json_read.h"
#include "util/lines.h"

namespace tandrel::test {
namespace {

// One line of input and what reading it must give. The meaning of check depends on ok: for a
// readable line it names the property to test, for a refused one it is text that the error message
// must contain.
struct ParseCase {
  const char* line;
  bool ok;
  const char* check;  // ok: "payload" / "nopayload" / "id-null"; error: a part of the reason
};

TEST(BridgeProtocol, ReadsBridgeMessagesStrictly) {
  const ParseCase cases[] = {
      {R"({"type":"event","event":"text","payload":{"text":"a"}})", true, "payload"},
      {R"({"type":"event","event":"text","payload":null})", true, "nopayload"},
      {" \t{\"type\":\"response\",\"id\":\"req-1\"} ", true, "nopayload"},
      {R"({"type":"event","id":null,"event":null,"error":null})", true, "id-null"},
      {R"({"type":"event","payload":{"a":1,"a":2}})", true, "payload"},
      {R"({"type":"event","extra":[1,{"x":2}]})", true, "nopayload"},
      {R"({"type":"response","id":1})", false, "id"},
      {R"({"event":"text"})", false, "type"},
      {R"({"type":"event","type":"event"})", false, "type"},
      {R"({"type":"event"} x)", false, "parse"},
      {"", false, "parse"},
      {"[1,2]", false, "struct BridgeMessage"},
      {R"({"type":5})", false, "type"},
  };
  // The assertions inside the try block do not throw a ProtocolError, so a failed one is not
  // caught below. ASSERT_TRUE leaves the whole test at the first line that is read although it
  // should be refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      BridgeMessage m = parse_bridge_message(c.line);
      ASSERT_TRUE(c.ok) << "read although it should not";
      std::string check = c.check;
      if (check == "payload") {
        EXPECT_TRUE(m.payload.has_value());
      }
      if (check == "nopayload") {
        EXPECT_FALSE(m.payload.has_value());
      }
      if (check == "id-null") {
        EXPECT_FALSE(m.id.has_value());
        EXPECT_FALSE(m.event.has_value());
      }
    } catch (const ProtocolError& e) {
      ASSERT_FALSE(c.ok) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.check), std::string::npos) << e.what();
    }
  }
  // Inside the payload the last occurrence of a member counts.
  auto m = parse_bridge_message(R"({"type":"event","payload":{"a":1,"a":2}})");
  // The rule differs by level: a doubled member of the line's own object is an error, while inside
  // the payload it is accepted and the later value, 2, replaces the 1.
  EXPECT_EQ((*m.payload)["a"], 2);
}

TEST(BridgeProtocol, RefusesNestingDeeperThanTheBoundOfAllOutsideJson) {
  struct Case {
    std::size_t depth;  // levels inside the payload; the line's own object is one more
    bool ok;
  };
  const std::size_t bound = json_read::kMaxDepth;
  // The line's own object takes one level, so bound - 1 arrays inside it reach the bound exactly
  // and pass, and one more is refused. The 200000 levels check that a line far beyond the bound
  // also ends in the ordinary error.
  const Case cases[] = {{bound - 1, true}, {bound, false}, {200000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    for (const char* member : {"payload", "result"}) {
      std::string line = std::string(R"({"type":"event",")") + member + "\":" + std::string(c.depth, '[') +
                         std::string(c.depth, ']') + "}";
      try {
        BridgeMessage m = parse_bridge_message(line);
        EXPECT_TRUE(c.ok);
        // Nested empty arrays dump without spaces as depth opening and depth closing brackets, so
        // the length 2 * depth proves that no level was lost.
        EXPECT_EQ((member == std::string("payload") ? m.payload : m.result)->dump().size(), 2 * c.depth);
      } catch (const ProtocolError& e) {
        EXPECT_FALSE(c.ok);
        EXPECT_STREQ(e.what(), "zu tief verschachtelt (mehr als 256 Ebenen)");
      }
    }
  }
}

TEST(BridgeProtocol, ReadsAgentAndToolEvents) {
  struct Case {
    const char* payload;
    bool agent_ok;
    bool tool_ok;
  };
  // The two readers check only the members they use. A code of 2147483648, one above the largest
  // 32-bit signed value, fails the agent event but not the tool event, while a wrong success or
  // tool fails only the tool event. A null counts as a missing member, except that id has to be a
  // text for both.
  const Case cases[] = {
      {R"({"id":"a"})", true, true},
      {R"({"id":"a","type":null,"task":null,"tool":null,"success":null})", true, true},
      {R"({"id":1})", false, false},
      {R"({})", false, false},
      {R"({"id":"a","code":-5})", true, true},
      {R"({"id":"a","code":2147483648})", false, true},
      {R"({"id":"a","code":1.5})", false, true},
      {R"({"id":"a","success":"yes"})", true, false},
      {R"({"id":"a","tool":7})", true, false},
      {R"("text")", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Json p = Json::parse(c.payload);
    // Each reader has its own try block, so that a refusal by the first does not keep the second
    // from running.
    bool agent_ok = true, tool_ok = true;
    try {
      read_agent_event(p);
    } catch (const ProtocolError&) {
      agent_ok = false;
    }
    try {
      read_tool_event(p);
    } catch (const ProtocolError&) {
      tool_ok = false;
    }
    EXPECT_EQ(agent_ok, c.agent_ok);
    EXPECT_EQ(tool_ok, c.tool_ok);
  }
  try {
    read_agent_event(Json::parse(R"("x")"));
    ADD_FAILURE() << "a text read as an agent event";
  } catch (const ProtocolError& e) {
    EXPECT_NE(std::string(e.what()).find("struct AgentEvent"), std::string::npos);
  }
  auto t = read_tool_event(Json::parse(R"({"id":"t","tool":"Bash","success":false,"input":{"c":1}})"));
  EXPECT_EQ(t.tool, "Bash");
  // success is optional, and an empty optional does not equal false. The check therefore passes
  // only if the member was read and is false.
  EXPECT_EQ(t.success, false);
  EXPECT_EQ((*t.input)["c"], 1);
}

TEST(BridgeProtocol, FindsThePayloadTextAsSent) {
  struct Case {
    const char* object;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {R"({"a":1,"payload":{"x":"}"},"b":2})", R"({"x":"}"})"},
      {R"( { "payload" : [1,{"y":"\"]"}] } )", R"([1,{"y":"\"]"}])"},
      {R"({"payload":"text mit \" und }"})", R"("text mit \" und }")"},
      {R"({"payload":"ende \\","x":"}"})", R"("ende \\")"},
      {R"({"payload":12.5e3,"z":0})", "12.5e3"},
      {R"({"payload":null})", "null"},
      {R"({"x":"payload","payload":true})", "true"},
      {R"({"x":{"payload":1}})", std::nullopt},
      {R"({"pay\u006coad":1})", std::nullopt},
      {R"({"p":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    auto got = raw_member_text(c.object, "payload");
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.payload);
  }
  // The message keeps the payload's own text.
  std::string line = R"({"type":"event","event":"monitor","payload": {"b":1, "a":[2, 3]} })";
  // The irregular spaces are the point: a payload that was parsed and dumped again would come back
  // without them.
  EXPECT_EQ(parse_bridge_message(line).raw_payload, R"({"b":1, "a":[2, 3]})");
}

// What an event carries, as one line of text (tool input and output stay in the payload text).
std::string shown(const BridgeEvent& event) {
  // Writes an empty optional as "-", so that a missing value can be told from an empty text in the
  // expected lines.
  auto opt = [](const auto& v) {
    if (!v) return std::string("-");
    // A text is returned as it is. Other values go through fmt, which gives 5 for a whole cost,
    // 0.25 for a fraction and true or false for a flag.
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
      return *v;
    else
      return fmt::format("{}", *v);
  };
  // The visitor picks its branch at compile time, so each branch may use members that only its own
  // event type has. An event type added to the variant needs a branch here too, because the lambda
  // has to return a string for every alternative.
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        namespace ev = bridge_event;
        if constexpr (std::is_same_v<E, ev::Response>) return "response " + e.id + " " + opt(e.result);
        if constexpr (std::is_same_v<E, ev::Text>) return "text " + e.payload;
        if constexpr (std::is_same_v<E, ev::Ready>) return "ready";
        // A result without stats shows a single "-", while stats with nothing but a session id
        // show as "c/-/-/-". That keeps the two cases apart in the table.
        if constexpr (std::is_same_v<E, ev::Result>) {
          std::string stats = "-";
          if (e.stats)
            stats = e.stats->claude_session_id + "/" + opt(e.stats->cost) + "/" + opt(e.stats->tokens_in) + "/" +
                    opt(e.stats->tokens_out);
          return "result " + stats + " " + e.payload;
        }
        if constexpr (std::is_same_v<E, ev::ToolStart> || std::is_same_v<E, ev::ToolEnd>)
          return std::string(std::is_same_v<E, ev::ToolStart> ? "tool-start " : "tool-end ") + e.tool.id + "/" +
                 opt(e.tool.tool) + "/" + opt(e.tool.success) + " " + e.payload;
        if constexpr (std::is_same_v<E, ev::AgentStarted> || std::is_same_v<E, ev::AgentStopped>)
          return std::string(std::is_same_v<E, ev::AgentStarted> ? "agent-started " : "agent-stopped ") +
                 opt(e.agent.type) + "/" + e.agent.id + "/" + opt(e.agent.task) + "/" + opt(e.agent.code) + " " +
                 e.payload;
        if constexpr (std::is_same_v<E, ev::AllStopped>) return "all-stopped";
        if constexpr (std::is_same_v<E, ev::SessionReset>) return "session-reset " + e.payload;
        if constexpr (std::is_same_v<E, ev::Other>) return "other " + e.name + " " + e.payload;
        if constexpr (std::is_same_v<E, ev::Ignored>) return "ignored";
      },
      event);
}

// Turns a refusal into text as well, so that two readings can be compared by their outcome even
// where both of them fail.
std::string shown_or_error(const std::function<BridgeEvent()>& read) {
  try {
    return shown(read());
  } catch (const ProtocolError& e) {
    return std::string("error: ") + e.what();
  }
}

// The one-pass reading passes the payload on exactly as the daemon wrote it, reads the members
// it interprets by the protocol's rules, and leaves every other line to the full reading, with
// the same outcome.
TEST(BridgeProtocol, ReadsEventLinesInOnePassAsTheFullReadingDoes) {
  // An empty event means that the line must be refused but the wording is left open. The value of
  // quick says only which way the line is read: false stands for valid lines the one pass leaves
  // alone as well as for broken ones.
  struct Case {
    std::string line;
    std::string event;  // what read_bridge_event gives
    bool quick;         // read in one pass
  };
  // With the line's own object: 128 levels, the most there may be.
  const std::string deep = std::string(json_read::kMaxDepth - 1, '[') + std::string(json_read::kMaxDepth - 1, ']');
  // A payload of the wrong shape does not make the line an error. An agent or tool event with a
  // bad member is ignored, so code 2147483647 is passed on and 2147483648 is not. A result is
  // still passed on and only loses the values that cannot be used: a cost of "1" shows as "-". Of
  // two tokens objects the last replaces the first as a whole, so input 1 followed by output 2
  // gives "-/2" and not "1/2".
  const Case cases[] = {
      // The payload's own text: white space, escapes, brackets inside strings, every kind of value.
      {R"({"type":"event","event":"monitor","payload" :  { "a" : 1 ,"b":[ 2 ] }  })",
       R"(other monitor { "a" : 1 ,"b":[ 2 ] })", true},
      {R"({"type":"event","event":"text","payload":{"text":"\u00fc\ud83d\ude00 \"x\" \\ \/ } ]"}})",
       R"(text {"text":"\u00fc\ud83d\ude00 \"x\" \\ \/ } ]"})", true},
      {R"({"type":"event","event":"mode-changed","payload":"a \" } b"})", R"(other mode-changed "a \" } b")", true},
      {R"({"type":"event","event":"n","payload": -12.5e3 ,"x":1})", "other n -12.5e3", true},
      {R"({"type":"event","event":"n","payload":7})", "other n 7", true},
      {R"({"type":"event","event":"n","payload":0}  )", "other n 0", true},
      {R"({"type":"event","event":"b","payload":false})", "other b false", true},
      {R"({"type":"event","event":"a","payload":[1,{"event":"y","payload":2}]})",
       R"(other a [1,{"event":"y","payload":2}])", true},
      {R"({"type":"event","event":"text","payload":{"text":"Grüße 😀"}})", "text {\"text\":\"Grüße 😀\"}", true},
      {R"({"type":"event","event":"deep","payload":)" + deep + "}", "other deep " + deep, true},
      // The payload's place: before the event's name, with "event" and "payload" members inside it.
      {R"({"payload":{"event":"inner","payload":{"x":1}},"type":"event","event":"outer"})",
       R"(other outer {"event":"inner","payload":{"x":1}})", true},
      {R"({"type":"event","event":"tool-start","payload":{"input":{"id":"inner","tool":5,"success":"x"},"id":"t1","tool":"Bash"}})",
       R"(tool-start t1/Bash/- {"input":{"id":"inner","tool":5,"success":"x"},"id":"t1","tool":"Bash"})", true},
      // No payload, a null one, another message type.
      {R"({"type":"event","event":"text"})", "ignored", true},
      {R"({"type":"event","event":"text","payload":null})", "ignored", true},
      {R"({"type":"event","event":null,"payload":{}})", "ignored", true},
      {R"({"type":"other","event":"text","payload":{}})", "ignored", true},
      {R"({"type":"event","event":"ready","payload":1})", "ready", true},
      {R"({"type":"event","event":"all-stopped","payload":{}})", "all-stopped", true},
      {R"({"type":"event","event":"session-reset","payload":{"a":1}})", R"(session-reset {"a":1})", true},
      // Inside the payload the last occurrence of a member counts.
      {R"({"type":"event","event":"agent-started","payload":{"id":"a","id":"b","task":"T"}})",
       R"(agent-started -/b/T/- {"id":"a","id":"b","task":"T"})", true},
      {R"({"type":"event","event":"agent-started","payload":{"id":"a","id":7}})", "ignored", true},
      {R"({"type":"event","event":"agent-started","payload":{"id":7,"id":"a"}})",
       R"(agent-started -/a/-/- {"id":7,"id":"a"})", true},
      {R"({"type":"event","event":"subagent-stop","payload":{"id":"s","code":2147483647}})",
       R"(agent-stopped -/s/-/2147483647 {"id":"s","code":2147483647})", true},
      {R"({"type":"event","event":"subagent-stop","payload":{"id":"s","code":-2147483648,"type":null}})",
       R"(agent-stopped -/s/-/-2147483648 {"id":"s","code":-2147483648,"type":null})", true},
      {R"({"type":"event","event":"subagent-stop","payload":{"id":"s","code":2147483648}})", "ignored", true},
      {R"({"type":"event","event":"subagent-stop","payload":{"id":"s","code":1.0}})", "ignored", true},
      {R"({"type":"event","event":"agent-stopped","payload":["id"]})", "ignored", true},
      {R"({"type":"event","event":"tool-end","payload":{"id":"t","success":false,"success":null}})",
       R"(tool-end t/-/- {"id":"t","success":false,"success":null})", true},
      {R"({"type":"event","event":"tool-end","payload":{"id":"t","success":1}})", "ignored", true},
      {R"({"type":"event","event":"tool-end","payload":{"id":null}})", "ignored", true},
      // What a result adds to the session.
      {R"({"type":"event","event":"result","payload":{"session_id":"c","cost":5,"tokens":{"input":1,"output":-2}}})",
       R"(result c/5/1/-2 {"session_id":"c","cost":5,"tokens":{"input":1,"output":-2}})", true},
      {R"({"type":"event","event":"result","payload":{"session_id":"c","tokens":{"input":1},"tokens":{"output":2}}})",
       R"(result c/-/-/2 {"session_id":"c","tokens":{"input":1},"tokens":{"output":2}})", true},
      {R"({"type":"event","event":"result","payload":{"session_id":"c","cost":"1","tokens":{"input":18446744073709551615,"output":1.5}}})",
       R"(result c/-/-/- {"session_id":"c","cost":"1","tokens":{"input":18446744073709551615,"output":1.5}})", true},
      {R"({"type":"event","event":"result","payload":{"session_id":"c","cost":0.25,"tokens":[1]}})",
       R"(result c/0.25/-/- {"session_id":"c","cost":0.25,"tokens":[1]})", true},
      {R"({"type":"event","event":"result","payload":{"x":{"session_id":"c"},"session_id":5}})",
       R"(result - {"x":{"session_id":"c"},"session_id":5})", true},
      {R"({"type":"event","event":"result","payload":"fertig"})", R"(result - "fertig")", true},
      // Left to the full reading: a response, a payload member written with escapes (both have the
      // payload written anew), and every line that breaks a rule, a leading byte order mark too.
      {R"({"type":"response","id":"req-1","result":{"b" : 1.50}})", R"(response req-1 {"b":1.5})", false},
      {R"({"type":"event","event":"monitor","pay\u006coad":{"b" : 1}})", R"(other monitor {"b":1})", false},
      {"\xEF\xBB\xBF{\"type\":\"event\",\"event\":\"monitor\",\"payload\":{\"b\" : 1}}", "", false},
      {R"({"type":"event","x":1,"event":"text","x":2,"payload":{}})", "error: doppeltes Feld `x`", false},
      {R"({"type":"event","payload":{},"event":"text","payload":{}})", "error: doppeltes Feld `payload`", false},
      {R"({"type":"event","event":"text","payload":{"a":1},"type":"event"})", "error: doppeltes Feld `type`", false},
      {R"({"type":1,"event":"text","payload":{}})", "error: ungültiger Typ für `type`: Zahl 1, erwartet Zeichenkette",
       false},
      {R"({"type":"event","event":["text"],"payload":{}})", "", false},
      {R"({"event":"text","payload":{}})", "error: fehlendes Feld `type`", false},
      {R"({"type":"event","event":"text","payload":{}} x)", "", false},
      {R"({"type":"event","event":"deep","payload":[)" + deep + "]}",
       "error: zu tief verschachtelt (mehr als 256 Ebenen)", false},
      {R"(["type","event"])", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The full reading is the reference: it runs for each row, whether or not the one pass can
    // handle the line.
    const std::string full = shown_or_error([&] { return read_bridge_event_fully(c.line); });
    // With an expected text, the public entry point is checked. Without one, it is enough that the
    // full reading refuses the line, whatever the words.
    if (!c.event.empty()) {
      EXPECT_EQ(shown_or_error([&] { return read_bridge_event(c.line); }), c.event);
    } else {
      EXPECT_TRUE(full.starts_with("error: ")) << full;
    }
    bool valid_json = false;
    auto quick = read_bridge_event_quickly(c.line, valid_json);
    // No value from the one pass is not an error in itself. It hands the line over, and for a row
    // such as the response the full reading then succeeds.
    EXPECT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_EQ(shown(*quick), full);
      EXPECT_TRUE(valid_json);
      // The text passed on is the member's own, as raw_member_text finds it.
      auto raw = raw_member_text(c.line, "payload");
      // These three outcomes are shown without their payload, so there is nothing to compare at
      // the end of the text. In the others the payload comes last after a space, and it must match
      // the sent bytes, white space included.
      if (raw && full != "ignored" && full != "ready" && full != "all-stopped") {
        EXPECT_TRUE(full.ends_with(" " + std::string(*raw))) << full;
      }
    }
  }
}

// A text event carries its text decoded too, the same in both readings.
TEST(BridgeProtocol, ATextEventCarriesItsDecodedText) {
  // The payload is put into a text event unchanged, and text is what must come out decoded. No
  // value means that the payload offers no usable text.
  struct Case {
    std::string payload;
    std::optional<std::string> text;
  };
  // An empty text is still a text and differs from none. A null or a number gives none, even where
  // an earlier member of the same name held a string, and a text inside a nested object is not
  // taken.
  const Case cases[] = {
      {R"({"text":"Hal"})", "Hal"},
      {R"({"text":"\u00fc\ud83d\ude00 \"x\" \\ \/ } ]"})", "ü😀 \"x\" \\ / } ]"},
      {R"({"text":""})", ""},
      {R"({"text":"a","text":"b"})", "b"},  // the last occurrence counts
      {R"({"text":"a","text":null})", std::nullopt},
      {R"({"text":5})", std::nullopt},
      {R"({"inner":{"text":"x"}})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string line = R"({"type":"event","event":"text","payload":)" + c.payload + "}";
    bool valid_json = false;
    auto quick = read_bridge_event_quickly(line, valid_json);
    ASSERT_TRUE(quick.has_value());
    BridgeEvent full = read_bridge_event_fully(line);
    // Both readings go through the same checks, so neither can drift from the other: the text is
    // decoded while the payload keeps its escapes as sent.
    for (const BridgeEvent* e : {&*quick, &full}) {
      const auto* text = std::get_if<bridge_event::Text>(e);
      // This has to end the test on failure, since the next lines use the pointer.
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text, c.text);
      EXPECT_EQ(text->payload, c.payload);
    }
  }
}

// Every way of cutting a stream into chunks gives the same lines.
TEST(BridgeProtocol, SplitsLinesWhateverTheChunks) {
  // Longer than the 8192-byte chunk, so that a single line has to be gathered from many pieces.
  const std::string long_line(200000, 'x');
  struct Case {
    std::string stream;
    std::vector<std::string> lines;
  };
  // A carriage return is dropped only directly before a line feed or at the end of the stream, and
  // the one in the middle of "a\rb" stays. A line feed at the end does not start another empty
  // line, but two in a row do enclose one.
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {long_line + "\nz\n", {long_line, "z"}},
      {"no line feed at the end", {"no line feed at the end"}},
      {"a\nlast\r", {"a", "last"}},
  };
  for (const auto& c : cases) {
    // Chunks of one byte part the "\r\n" between two calls, so the splitter has to remember the
    // carriage return. The last size hands over the whole stream at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}, c.stream.size()}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " of " << c.stream.substr(0, 30));
      text::LineSplitter s(kMaxBridgeLine);
      std::vector<std::string> got;
      auto take = [&](std::string_view l) {
        // The line arrives as a view, so its text is copied here instead of keeping a reference
        // into a buffer that a later call may change.
        got.emplace_back(l);
        return true;
      };
      for (std::size_t i = 0; i < c.stream.size(); i += chunk)
        s.feed(std::string_view(c.stream).substr(i, chunk), take);
      // Hands out what is left without a line feed: in "a\r\nb" the "b" comes only from this call.
      s.finish(take);
      EXPECT_EQ(got, c.lines);
    }
  }
}

TEST(BridgeProtocol, ChecksUtf8WithAsciiFastPath) {
  EXPECT_TRUE(line_is_utf8(""));
  EXPECT_TRUE(line_is_utf8("plain ascii text that is longer than eight bytes"));
  // Sixteen plain bytes come first, so the check has to notice the other bytes after a stretch
  // that is pure ASCII. The next line does the same with a byte that UTF-8 never uses.
  EXPECT_TRUE(line_is_utf8("0123456789abcdef\xC3\xBC und weiter"));
  EXPECT_FALSE(line_is_utf8("0123456789abcdef\xFF"));
  EXPECT_FALSE(line_is_utf8("ab\xC3"));
  // The seven digits put the first byte of a three-byte character at the end of the first eight
  // bytes and the second byte just after them. The third is missing, so the text must be refused
  // although the sequence lies across that boundary.
  EXPECT_FALSE(line_is_utf8("0123456\xE2\x82"));
}

// A line of the daemon with many members of its own is read in one pass in linear time: the
// events after it reach the chat while the bridge reader would still be comparing members.
TEST_F(BridgeTest, ALineWithManyMembersOfItsOwnHoldsUpNothing) {
  // The object is left open here. The loop adds its members behind the payload, and the closing
  // brace and line feed follow after it.
  std::string many = R"({"type":"event","event":"text","payload":{"text":"viele"})";
  for (int i = 0; i < 160000; ++i) many += ",\"m" + std::to_string(i) + "\":0";  // about 1.9 MB
  many += "}\n";
  // The order matters: the long line stands between "ready" and a short text event, so the short
  // one can only arrive once the long one has been dealt with.
  nlohmann::json actions = nlohmann::json::array({{{"event", "ready"}, {"payload", nlohmann::json::object()}},
                                                  {{"raw", many}},
                                                  {{"event", "text"}, {"payload", {{"text", "danach"}}}}});
  script(nlohmann::json{{"onConnect", actions}}.dump());
  start_bridge(bridge());
  // Read whole, each member looked up once: a quadratic pass takes minutes here.
  ASSERT_TRUE(wait_event("claude-text", 2));
  // The added members belong to the line and not to the payload, so none of them may reach the
  // chat.
  EXPECT_EQ(events().named("claude-text")[0].payload.dump(), R"({"text":"viele"})");
  EXPECT_EQ(events().named("claude-text")[1].payload.dump(), R"({"text":"danach"})");
  // A member given twice among them is still found.
  bool valid_json = false;
  // Takes off the closing brace and the line feed, then repeats the last member the loop wrote,
  // m159999. The two occurrences are neighbours at the very end, after all the other names have
  // been collected.
  const std::string twice = many.substr(0, many.size() - 2) + R"(,"m159999":1})";
  // The one pass only gives the line up. The error that names the doubled member comes from the
  // full reading, which the next check reaches through the usual entry point.
  EXPECT_FALSE(read_bridge_event_quickly(twice, valid_json).has_value());
  EXPECT_EQ(shown_or_error([&] { return read_bridge_event(twice); }), "error: doppeltes Feld `m159999`");
}

// Requests go out as compact lines with sorted members over a real socket pair.
class BridgeWire : public BridgeTest {
 protected:
  // The base class sets up the bridge first, because the connection is placed into it afterwards.
  // The test keeps one end of the socket pair and the bridge gets the other, so requests can be
  // read back without start_bridge.
  void SetUp() override {
    BridgeTest::SetUp();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    far_.reset(fds[1]);
    // The descriptor moves into the connection, which owns it from here on. Replacing the
    // connection closes this end.
    bridge().link.lock()->connection = UdsConnection{std::nullopt, UniqueFd(fds[0]), 999};
  }
  // Everything written so far (the test is the far end of the socket).
  std::string drain() {
    std::string out;
    char buf[65536];
    for (;;) {
      // Without MSG_DONTWAIT the loop would block once everything has been read. An empty socket
      // gives -1 and a closed one 0, and both end the loop. Nothing can be missed, since a request
      // has been written when the send call returns and its bytes are then ready at this end.
      ssize_t n = ::recv(far_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Owned by the test: resetting it closes the far end, which is how a daemon that has gone away
  // is played.
  UniqueFd far_;
};

TEST_F(BridgeWire, WritesNumberedCompactSortedLines) {
  namespace rq = daemon_request;
  using Send = std::function<std::string(Bridge&)>;
  // Wraps requests of different types into one function type so that they fit into one table. The
  // request is captured by value, because it has to outlive the call that builds the row.
  auto as = [](auto request) -> Send {
    return [request](Bridge& bridge) { return send_daemon_request(bridge, request); };
  };
  struct Case {
    Send send;
    std::string line;
  };
  // All rows share one bridge and its counter, so the numbers follow the order of the table, and a
  // row put in the middle shifts those after it. An empty context or resume id is left out just
  // like a missing one, but a missing endpoint is written as null. The servers arrive as JSON text
  // and go out as an object, not as a quoted string. Line feeds inside a message are escaped,
  // which keeps each request on one line.
  const Case cases[] = {
      {as(rq::Message{"hi", std::nullopt, std::nullopt}), R"({"command":"message","id":"req-1","message":"hi"})"},
      {as(rq::Message{"hi", "C", "R"}),
       R"({"command":"message","context":"C","id":"req-2","message":"hi","resumeSessionId":"R"})"},
      {as(rq::Message{"hi", "", ""}), R"({"command":"message","id":"req-3","message":"hi"})"},
      {as(rq::SetMode{"experten"}), R"({"command":"set-mode","id":"req-4","mode":"experten"})"},
      {as(rq::SetModel{"sonnet"}), R"({"command":"set-model","id":"req-5","model":"sonnet"})"},
      {as(rq::SetContext{"K"}), R"({"command":"set-context","context":"K","id":"req-6"})"},
      {as(rq::Stop{}), R"({"command":"stop","id":"req-7","message":""})"},
      {as(rq::LocalQuery{"x"}), R"({"command":"local-query","id":"req-8","message":"x"})"},
      {as(rq::Message{"zwei\nZeilen \"ü\" \\ \x01", std::nullopt, std::nullopt}),
       "{\"command\":\"message\",\"id\":\"req-9\",\"message\":\"zwei\\nZeilen \\\"ü\\\" \\\\ \\u0001\"}"},
      {as(rq::SetOllamaConfig{std::nullopt, "m"}),
       R"({"command":"set-ollama-config","endpoint":null,"id":"req-10","model":"m"})"},
      {as(rq::SetMcpServers{R"({"a":{"command":"y"}})"}),
       R"({"command":"set-mcp-servers","id":"req-11","servers":{"a":{"command":"y"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string id = c.send(bridge());
    // Compares everything that was written, so a second line or a missing line feed fails as well.
    EXPECT_EQ(drain(), c.line + "\n");
    // The returned id must be the one in the line. The closing quote belongs to the search, so
    // "req-1" does not match "req-10", and an id that is absent gives npos and fails.
    EXPECT_EQ(c.line.find("\"id\":\"" + id + "\""), c.line.find("\"id\":\""));
  }
}

// A number is taken even when nothing can be written. The attempt without a connection uses up
// req-1, so the first line that goes out carries req-2.
TEST_F(BridgeWire, FailedWritesStillUseTheirNumber) {
  bridge().link.lock()->connection = Disconnected{};
  try {
    send_daemon_request(bridge(), daemon_request::SetMode{"auto"});
    FAIL() << "written while disconnected";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Bridge nicht verbunden");
  }
  // The pair from SetUp is of no use any more, since its near end went with the replaced
  // connection. Only the socket is new; the bridge and its counter stay.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  far_.reset(fds[1]);
  bridge().link.lock()->connection = UdsConnection{std::nullopt, UniqueFd(fds[0]), 1000};
  EXPECT_EQ(send_daemon_request(bridge(), daemon_request::SetMode{"auto"}), "req-2");
  EXPECT_EQ(drain(), "{\"command\":\"set-mode\",\"id\":\"req-2\",\"mode\":\"auto\"}\n");

  // A peer that has gone away gives the system's error, never SIGPIPE.
  far_.reset();
  try {
    send_daemon_request(bridge(), daemon_request::Stop{});
    FAIL() << "written to a closed peer";
  } catch (const CommandError& e) {
    // The text is the system's own message for EPIPE, so the error code of the failed write has to
    // reach the caller unchanged.
    EXPECT_STREQ(e.what(), "Broken pipe");
  }
}

}  // namespace
}  // namespace tandrel::test
