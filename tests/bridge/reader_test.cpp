// Reading the daemon's lines from a real socket and dispatching them to events, the agent list
// and the log.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "bridge/conversation.h"
#include "bridge/reader.h"
#include "bridge/state.h"
#include "bridge_fixture.h"
#include "command/events.h"

namespace tandrel::test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;  // name, payload JSON text

// Flattens the sink's events into name and payload text, so one EXPECT_EQ compares names,
// payloads, order and number at once. A null payload becomes the text "null", which is what the
// all-stopped case expects.
Events recorded(RecordingSink& sink) {
  Events out;
  for (const auto& e : sink.events()) out.emplace_back(e.name, e.payload.dump());
  return out;
}

// Tests about line splitting, stream ends or UTF-8 go through pump; tests about dispatch alone
// call handle_bridge_line directly and need neither socket nor thread.
class BridgeReader : public BridgeTest {
 protected:
  // Writes the chunks one by one to one end of a socket pair and reads the other end with the
  // bridge's reader on this thread.
  StreamEnd pump(const std::vector<std::string>& chunks) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Both ends are owned here, and the writer thread holds references to far and chunks, so it
    // must be joined before this function returns.
    UniqueFd near(fds[0]), far(fds[1]);
    // Writing needs its own thread: a chunk larger than the socket's buffer blocks send until the
    // reader drains it, so one thread doing both in turn would hang on the multi-megabyte lines.
    std::thread writer([&] {
      for (const auto& c : chunks) {
        std::string_view rest(c);
        // A stream socket may take only part of the data, so the loop sends what is left until the
        // chunk is gone.
        while (!rest.empty()) {
          // MSG_NOSIGNAL turns a write to the closed end into an EPIPE error; without it SIGPIPE
          // would end the whole test process.
          ssize_t n = ::send(far.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) return;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      // Closing the writing end is what gives the reader its end of file. Without it
      // pump_bridge_stream would go on waiting for more data after the last chunk.
      far.reset();
    });
    StreamEnd end = pump_bridge_stream(bridge(), near.get());
    near.reset();  // a writer still blocked after an early end gets EPIPE
    // The join has to come after near is closed, since a writer blocked in send wakes only then.
    // Destroying a thread that was not joined would terminate the process.
    writer.join();
    return end;
  }
};

TEST_F(BridgeReader, StreamEdgeCases) {
  // 3 MiB, sent below as one piece of 100000 bytes and the remainder, so the line has to be put
  // together from many reads.
  const std::string big_text(3 * 1024 * 1024, 'y');
  const std::string big_line = R"({"type":"event","event":"text","payload":{"text":")" + big_text + "\"}}\n";
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    StreamEnd end;
    std::size_t text_events;
    const char* log;  // a line expected in the log, or ""
  };
  // Chunks are separate sends, but the kernel may merge or split them before they are read, so the
  // expectations must hold for any grouping. In the invalid UTF-8 case only the event before the
  // bad line counts: the one after it is well formed but must not arrive.
  const Case cases[] = {
      {"split across writes",
       {R"({"type":"event","ev)", R"(ent":"text","payload":{"t":1}})", "\n"},
       StreamEnd::Eof,
       1,
       ""},
      {"many in one write",
       {"{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n"
        "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":2}}\n"
        "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":3}}\n"},
       StreamEnd::Eof,
       3,
       ""},
      {"crlf", {"{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\r\n"}, StreamEnd::Eof, 1, ""},
      {"very long line", {big_line.substr(0, 100000), big_line.substr(100000)}, StreamEnd::Eof, 1, ""},
      {"last line without line feed", {R"({"type":"event","event":"text","payload":{"t":1}})"}, StreamEnd::Eof, 1, ""},
      {"not json is skipped",
       {"kein json\n", "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n"},
       StreamEnd::Eof,
       1,
       "⚠️ Bridge-Nachricht nicht parsbar: "},
      {"empty line is unparsable", {"\n"}, StreamEnd::Eof, 0, "⚠️ Bridge-Nachricht nicht parsbar: "},
      {"nesting too deep is unparsable",
       {R"({"type":"response","id":"req-1","result":)" + std::string(300000, '[') + std::string(300000, ']') + "}\n",
        "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n"},
       StreamEnd::Eof,
       1,
       "⚠️ Bridge-Nachricht nicht parsbar: "},
      {"invalid utf-8 ends the stream",
       {"{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n", "{\"x\":\"\xFF\xFE\"}\n",
        "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":2}}\n"},
       StreamEnd::InvalidUtf8,
       1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is shared by the cases and has to be emptied for each. The log tap is not emptied,
    // so log checks compare with a count taken before the pump.
    events().clear();
    int logs_before = tap_->count("⚠️ Bridge-Nachricht nicht parsbar: ");
    EXPECT_EQ(pump(c.chunks), c.end);
    // The daemon's "text" event reaches the UI under the name "claude-text".
    auto texts = events().named("claude-text");
    EXPECT_EQ(texts.size(), c.text_events);
    if (std::string(c.name) == "many in one write") {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i].payload["t"], i + 1);
    }
    if (std::string(c.name) == "very long line") {
      EXPECT_EQ(texts.at(0).payload["text"].get<std::string>(), big_text);
    }
    // A case with a log text must add exactly one such line; a case with "" must add no unparsable
    // message, which also shows that a merely split or long line was not parsed in pieces.
    if (*c.log) {
      EXPECT_EQ(tap_->count(c.log), logs_before + 1);
    } else {
      EXPECT_EQ(tap_->count("⚠️ Bridge-Nachricht nicht parsbar: "), logs_before);
    }
  }
  // Nesting beyond the limit is reported with its own reason, followed by the start of the line.
  // The case above opens 300000 arrays against a limit of 256 levels.
  EXPECT_TRUE(
      tap_->has("⚠️ Bridge-Nachricht nicht parsbar: zu tief verschachtelt (mehr als 256 Ebenen) — "
                R"({"type":"response","id":"req-1","result":[[[[)"));
}

// A line of the daemon is bounded: one longer than the bound is dropped with one log line as soon
// as it passes it, and reading goes on after its line feed; one of exactly the bound is read.
TEST_F(BridgeReader, LinesLongerThanTheBoundAreDroppedAndReadingGoesOn) {
  const std::string next = "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n";
  const std::string dropped = "⚠️ Bridge-Zeile länger als 64 MiB verworfen";
  struct Case {
    const char* name;
    std::size_t length;  // of a line of "x", the second chunk
    bool ended;          // by a line feed and the next line
    // A line of "x" is not JSON, so a line that was read leaves an unparsable message and a
    // dropped one does not. That tells the two outcomes apart right at the bound.
    int unparsable;      // log lines for it
    std::size_t text_events;
  } cases[] = {
      {"exactly the bound", kMaxBridgeLine, true, 1, 1},
      {"one byte more", kMaxBridgeLine + 1, true, 0, 1},
      {"never ended", kMaxBridgeLine + 8192, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events().clear();
    const int unparsable_before = tap_->count("⚠️ Bridge-Nachricht nicht parsbar: ");
    const int dropped_before = tap_->count(dropped);
    std::string line(c.length, 'x');
    // The line feed is not part of the length: kMaxBridgeLine bytes plus a line feed are still
    // read. The case without one shows that the drop is logged though the line never ends.
    if (c.ended) line += "\n" + next;
    EXPECT_EQ(pump({next, std::move(line)}), StreamEnd::Eof);
    // The 1 is the event sent ahead of the long line; text_events counts only the one after it.
    // The "never ended" case therefore expects 1 in total, the others 2.
    EXPECT_EQ(events().named("claude-text").size(), 1 + c.text_events);
    EXPECT_EQ(tap_->count("⚠️ Bridge-Nachricht nicht parsbar: ") - unparsable_before, c.unparsable);
    // Exactly one of the two messages appears per case: at the bound 1 unparsable and 0 dropped,
    // one byte above it 0 and 1.
    EXPECT_EQ(tap_->count(dropped) - dropped_before, c.unparsable ? 0 : 1);
  }
}

// The parser checks the UTF-8 of an ordinary event line itself: a line it accepts is delivered,
// any ill-formed sequence inside its strings still ends the stream, as any other line's does.
TEST_F(BridgeReader, InvalidUtf8InsideAnEventLineEndsTheStream) {
  struct Case {
    const char* name;
    std::string text;  // inside the payload's text member
    bool valid;
  };
  // Several entries sit on either side of a limit: F4 8F BF BF is U+10FFFF, the last code point,
  // while F4 90 80 80 would be the one after it. A noncharacter is still well-formed UTF-8 and has
  // to pass. In the cut short entries the member's closing quote stands where a continuation byte
  // is due.
  const Case cases[] = {
      {"two bytes", "\xC3\xBC", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"noncharacter", "\xEF\xBF\xBF", true},
      {"lone continuation byte", "a\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past the last code point", "\xF4\x90\x80\x80", false},
      {"no such lead byte", "\xF5\x80\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"cut short at the end of the member", "\xF0\x9F\x98", false},
  };
  const std::string before = "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n";
  const std::string after = "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":3}}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the table against line_is_utf8 first, so the separate check and the parser's own check
    // must agree on every entry.
    ASSERT_EQ(line_is_utf8(c.text), c.valid);
    events().clear();
    int logs_before = tap_->count("⚠️ Bridge-Nachricht nicht parsbar: ");
    const std::string line = R"({"type":"event","event":"text","payload":{"text":")" + c.text + "\",\"t\":2}}\n";
    EXPECT_EQ(pump({before, line, after}), c.valid ? StreamEnd::Eof : StreamEnd::InvalidUtf8);
    auto texts = events().named("claude-text");
    // An assertion, because texts[1] is read below. A valid line gives the events 1, 2 and 3; an
    // ill-formed one leaves only the first, as neither it nor the line after it is delivered.
    ASSERT_EQ(texts.size(), c.valid ? 3u : 1u);
    if (c.valid) {
      EXPECT_EQ(texts[1].payload["text"].get<std::string>(), c.text);
    }
    // Ill-formed UTF-8 is reported through the StreamEnd value and adds no unparsable message.
    EXPECT_EQ(tap_->count("⚠️ Bridge-Nachricht nicht parsbar: "), logs_before);
  }
}

// A raw NUL ends no line early: the line is unparsable, and what follows the NUL is checked for
// UTF-8 as in any other line.
TEST_F(BridgeReader, RawNulMakesALineUnparsable) {
  using namespace std::string_literals;
  // Complete and valid by itself: a parser that stopped at the NUL would accept it and deliver an
  // event with t 2, which the checks below would notice.
  const std::string event = R"({"type":"event","event":"text","payload":{"t":2}})";
  struct Case {
    const char* name;
    std::string line;
    bool ends_stream;
  };
  // The s suffix keeps the NUL in the string; a plain literal converted from a pointer would end
  // there and the case would test nothing.
  const Case cases[] = {
      {"at the end", event + "\0"s, false},
      {"before more text", event + "\0x"s, false},
      {"after white space", event + " \t\0"s, false},
      {"in the middle", R"({"type":"event",)" + "\0"s + R"("event":"text","payload":{"t":2}})", false},
      {"inside a string", R"({"type":"event","event":"text","payload":{"text":"a)" + "\0"s + R"(b"}})", false},
      {"after a response", R"({"type":"response","id":"r-1"})" + "\0"s, false},
      {"before invalid utf-8", event + "\0\xFF\xFE"s, true},
      {"after white space before invalid utf-8", event + " \0\xC3"s, true},
  };
  const std::string before = "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":1}}\n";
  const std::string after = "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"t\":3}}\n";
  // Stops before the column, which differs from case to case, so one prefix counts them all.
  const char* unparsable = "⚠️ Bridge-Nachricht nicht parsbar: [json.exception.parse_error.101] parse error at line 1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events().clear();
    int logs_before = tap_->count(unparsable);
    EXPECT_EQ(pump({before, c.line + "\n", after}), c.ends_stream ? StreamEnd::InvalidUtf8 : StreamEnd::Eof);
    auto texts = events().named("claude-text");
    // Lines before and after carry t 1 and 3. Two events ending in 3 mean that the NUL line was
    // skipped and reading went on; a single event with 1 means that the stream ended there.
    ASSERT_EQ(texts.size(), c.ends_stream ? 1u : 2u);
    EXPECT_EQ(texts.back().payload["t"], c.ends_stream ? 1 : 3);
    EXPECT_EQ(tap_->count(unparsable), logs_before + (c.ends_stream ? 0 : 1));
    // Absolute, not relative to an earlier count: no case here may have its response accepted,
    // even though the text before the NUL is a valid one.
    EXPECT_EQ(tap_->count("📬 Response für"), 0);
  }
}

TEST_F(BridgeReader, UnparsableLineShowsItsStartCutAtACharacter) {
  // 300 bytes whose byte 100 lies inside a three-byte character.
  std::string line = std::string(99, 'a') + "€" + std::string(198, 'b');
  // 99 + 3 + 198 bytes; this fails if the euro sign is not stored as three bytes, which would move
  // the cut off the character.
  ASSERT_EQ(line.size(), 300u);
  handle_bridge_line(bridge(), line);
  // The line feed in the searched text pins the end of the excerpt: it stops after the 99 letters,
  // before the character that a cut at 100 bytes would split.
  EXPECT_NE(tap_->text().find(" — " + std::string(99, 'a') + "\n"), std::string::npos) << tap_->text();
  handle_bridge_line(bridge(), "");
  EXPECT_NE(tap_->text().find("⚠️ Bridge-Nachricht nicht parsbar: "), std::string::npos);
}

TEST_F(BridgeReader, DispatchesEventsByName) {
  struct Case {
    const char* line;
    Events events;  // what the UI receives
    const char* log;
    // Carried over from case to case, since all run in order on one bridge. Start s1 gives 1,
    // start a 2, a second start of a 3; stopping a removes both its entries and leaves 1. Moving
    // or adding an agent case changes the counts after it.
    std::size_t agents;  // agents listed afterwards
  };
  // An event without a payload, or with null, is dropped, as is a tool or agent start without a
  // text id. Other gaps are tolerated: a missing tool is logged as None, and a tool-end without
  // success counts as OK. all-stopped needs a payload but passes on null in its place.
  const Case cases[] = {
      {R"({"type":"event","event":"text"})", {}, "", 0},
      {R"({"type":"event","event":"text","payload":null})", {}, "", 0},
      {R"({"type":"response"})", {}, "", 0},
      {R"({"type":"response","id":"req-4","result":{"ok":1}})", {}, "📬 Response für req-4: Some({\"ok\":1})", 0},
      {R"({"type":"response","id":"req-5"})", {}, "📬 Response für req-5: None", 0},
      {R"({"type":"other","event":"text","payload":{}})", {}, "", 0},
      {R"({"type":"event","event":"text","payload":{"text":"Hallo"}})",
       {{"claude-text", R"({"text":"Hallo"})"}},
       "",
       0},
      {R"({"type":"event","event":"tool-start","payload":{"tool":"Bash"}})", {}, "", 0},
      {R"({"type":"event","event":"tool-start","payload":{"id":"t1","tool":"Bash","input":{"c":"ls"}}})",
       {{"tool-start", R"({"id":"t1","tool":"Bash","input":{"c":"ls"}})"}},
       "🔧 Tool Start: t1 - Some(\"Bash\")",
       0},
      {R"({"type":"event","event":"tool-start","payload":{"id":"t2"}})",
       {{"tool-start", R"({"id":"t2"})"}},
       "🔧 Tool Start: t2 - None",
       0},
      {R"({"type":"event","event":"tool-end","payload":{"id":"t1","success":false}})",
       {{"tool-end", R"({"id":"t1","success":false})"}},
       "✅ Tool Ende: t1 - FEHLER",
       0},
      {R"({"type":"event","event":"tool-end","payload":{"id":"t2"}})",
       {{"tool-end", R"({"id":"t2"})"}},
       "✅ Tool Ende: t2 - OK",
       0},
      {R"({"type":"event","event":"subagent-start","payload":{"id":"s1","type":"explore","task":"T","model":"m"}})",
       {{"agent-started", R"({"id":"s1","type":"explore","task":"T","model":"m"})"}},
       "🤖 Agent gestartet: s1",
       1},
      {R"({"type":"event","event":"agent-started","payload":{"id":"a"}})",
       {{"agent-started", R"({"id":"a"})"}},
       "🤖 Agent gestartet: a",
       2},
      {R"({"type":"event","event":"agent-started","payload":{"id":"a"}})", {{"agent-started", R"({"id":"a"})"}}, "", 3},
      {R"({"type":"event","event":"agent-started","payload":{"id":7}})", {}, "", 3},
      {R"({"type":"event","event":"agent-stopped","payload":{"id":"a"}})",
       {{"agent-stopped", R"({"id":"a"})"}},
       "⏹️ Agent gestoppt: a",
       1},
      {R"({"type":"event","event":"subagent-stop","payload":{"id":"s1"}})",
       {{"agent-stopped", R"({"id":"s1"})"}},
       "",
       0},
      {R"({"type":"event","event":"agent-started","payload":{"id":"b"}})", {{"agent-started", R"({"id":"b"})"}}, "", 1},
      {R"({"type":"event","event":"all-stopped","payload":{"x":1}})",
       {{"all-stopped", "null"}},
       "⏹️ Alle Agents gestoppt",
       0},
      {R"({"type":"event","event":"all-stopped"})", {}, "", 0},
      {R"({"type":"event","event":"monitor","payload":{"type":"tool","summary":"s"}})",
       {{"monitor", R"({"type":"tool","summary":"s"})"}},
       "",
       0},
      {R"({"type":"event","event":"subagent-started","payload":{"id":"x","parentAgentId":"p"}})",
       {{"subagent-started", R"({"id":"x","parentAgentId":"p"})"}},
       "",
       0},
      {R"({"type":"event","event":"mode-changed","payload":"auto"})", {{"mode-changed", R"("auto")"}}, "", 0},
      {R"({"type":"event","event":"kein gültiger name","payload":{}})", {}, "", 0},
      {R"({"type":"event","event":"übersicht:ä_1","payload":{}})", {{"übersicht:ä_1", "{}"}}, "", 0},
      {R"({"type":"event","event":"","payload":{}})", {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    events().clear();
    int before = *c.log ? tap_->count(c.log) : 0;
    handle_bridge_line(bridge(), c.line);
    // Compares the complete list, so an extra event fails a case just as a missing one does, and
    // {} demands silence.
    EXPECT_EQ(recorded(events()), c.events);
    if (*c.log) {
      EXPECT_EQ(tap_->count(c.log), before + 1) << tap_->text();
    }
    EXPECT_EQ(running_agents(bridge()).size(), c.agents);
  }
}

// The one event-name rule: pages name their events in ASCII, the daemon may use any letter.
TEST(EventNames, OneRuleTwoAlphabets) {
  struct Case {
    const char* name;
    bool ascii, unicode;
  };
  // The Unicode alphabet also takes digits of other scripts, but no white space, no full stop and
  // no ill-formed byte; the empty name fails under both.
  const Case cases[] = {
      {"claude-text", true, true},   {"a/b:c_d-9", true, true}, {"", false, false},
      {"zwei wörter", false, false}, {"über", false, true},     {"x\xFF", false, false},
      {"tab\t", false, false},       {"punkt.", false, false},  {"数字١٢", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_event_name(c.name, EventNameLetters::Ascii), c.ascii);
    EXPECT_EQ(valid_event_name(c.name, EventNameLetters::Unicode), c.unicode);
  }
}

// Both start event names feed one list, kept in order of arrival. An agent without a type is
// listed as "Main", one without a task gets an empty text, and comparing the dump fixes the order
// of the keys as well.
TEST_F(BridgeReader, AgentListKeepsTypeTaskAndOrder) {
  handle_bridge_line(bridge(), R"({"type":"event","event":"agent-started","payload":{"id":"m1","task":"Plan"}})");
  handle_bridge_line(bridge(), R"({"type":"event","event":"subagent-start","payload":{"id":"s1","type":"explore"}})");
  auto agents = app().call("get_agent_status");
  EXPECT_EQ(agents.dump(), R"([{"id":"m1","agent_type":"Main","status":"active","task":"Plan","tool_calls":0},)"
                           R"({"id":"s1","agent_type":"explore","status":"active","task":"","tool_calls":0}])");
}

}  // namespace
}  // namespace tandrel::test
