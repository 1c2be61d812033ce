#include <gtest/gtest.h>

#include <thread>

#include "app/commands.h"
#include "helpers.h"
#include "memory/hooks.h"

namespace tandrel::test {
namespace {

struct HookFixture : ::testing::Test {
  TestApp app{{register_memory_commands}, /*open_db=*/false};
  void SetUp() override { app.app.hooks = make_shared_state<HookManager>(HookManager::with_defaults()); }
  Json fire(const std::string& event, const std::string& summary = "{}") {
    return app.call("fire_hook", {{"event", event}, {"summary", summary}});
  }
};

TEST_F(HookFixture, ListsTheFiveDefaultHooks) {
  Json hooks = app.call("list_hooks");
  ASSERT_EQ(hooks.size(), 5u);
  EXPECT_EQ(hooks[0].dump(), R"({"name":"load-sticky-context","event":"SessionStart","enabled":true,)"
                             R"("description":"Laedt Sticky-Context bei Session-Start"})");
  std::vector<std::string> names;
  for (const auto& h : hooks) names.push_back(h["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"load-sticky-context", "inject-knowledge-hints", "save-failure-pattern",
                                             "extract-critical-context", "reinject-context"}));
}

TEST_F(HookFixture, FiringRecordsAndAnnounces) {
  struct Case {
    const char* event;
    Json fired;
    const char* ui_event;  // nullptr: only "hook-fired"
  } cases[] = {
      {"SessionStart", Json::array({"load-sticky-context"}), "hook-session-start"},
      {"PreToolUse", Json::array({"inject-knowledge-hints"}), "hook-pre-tool-use"},
      {"PostToolUse", Json::array({"save-failure-pattern"}), "hook-post-tool-use"},
      {"BeforeCompacting", Json::array({"extract-critical-context"}), "hook-before-compacting"},
      {"AfterCompacting", Json::array({"reinject-context"}), "hook-after-compacting"},
      {"ContextFailure", Json::array(), nullptr},
      {"AgentStarted", Json::array(), nullptr},
  };
  const std::string summary = "{\"tool\":\"Bash\",\n\"text\":\"zitat \\\" und\\nzeile\"}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    app.events.clear();
    auto before = app.call("get_hook_executions", {{"limit", 1000}}).size();
    EXPECT_EQ(fire(c.event, summary), c.fired);
    auto events = app.events.events();
    ASSERT_EQ(events.size(), c.ui_event ? 2u : 1u);
    EXPECT_EQ(events[0].name, "hook-fired");
    EXPECT_EQ(events[0].payload.dump(), Json({{"event", c.event}, {"hooks", c.fired}, {"summary", summary}}).dump());
    if (c.ui_event) {
      EXPECT_EQ(events[1].name, c.ui_event);
      EXPECT_EQ(events[1].payload.dump(), Json({{"hooks", c.fired}, {"payload", summary}}).dump());
    }
    Json log = app.call("get_hook_executions", {{"limit", 1000}});
    ASSERT_EQ(log.size(), before + c.fired.size());
    if (!c.fired.empty()) {
      const Json& x = log.back();
      std::vector<std::string> keys;
      for (auto it = x.begin(); it != x.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys,
                (std::vector<std::string>{"timestamp", "event", "hook_name", "duration_ms", "success", "summary"}));
      EXPECT_EQ(x["event"], c.event);
      EXPECT_EQ(x["hook_name"], c.fired[0]);
      EXPECT_EQ(x["duration_ms"], 0);
      EXPECT_EQ(x["success"], true);
      EXPECT_EQ(x["summary"], summary);
      std::string ts = x["timestamp"];
      EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
    }
  }
}

TEST_F(HookFixture, UnknownEventFailsAndRecordsNothing) {
  for (const char* bad : {"sessionstart", "", "SessionStart ", "Unbekannt"}) {
    EXPECT_EQ(app.call_error("fire_hook", {{"event", bad}, {"summary", "x"}}),
              std::string("Unbekanntes Hook-Event: ") + bad);
  }
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_EQ(app.call("get_hook_executions"), Json::array());
}

TEST_F(HookFixture, Switching) {
  struct Case {
    const char* event;
    const char* hook;
    bool want;
  } cases[] = {
      {"PreToolUse", "inject-knowledge-hints", true},
      {"PreToolUse", "load-sticky-context", false},
      {"ContextFailure", "inject-knowledge-hints", false},
      {"pretooluse", "inject-knowledge-hints", false},
      {"Quatsch", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.call("set_hook_enabled", {{"event", c.event}, {"hookName", c.hook}, {"enabled", false}}), c.want)
        << c.event << "/" << c.hook;

  EXPECT_EQ(fire("PreToolUse"), Json::array());
  EXPECT_EQ(app.call("get_hook_executions"), Json::array());
  auto events = app.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["hooks"], Json::array());
  EXPECT_EQ(events[1].name, "hook-pre-tool-use");
  EXPECT_EQ(events[1].payload["hooks"], Json::array());
  Json hooks = app.call("list_hooks");
  EXPECT_EQ(hooks[1]["enabled"], false);

  app.call("set_hook_enabled", {{"event", "PreToolUse"}, {"hookName", "inject-knowledge-hints"}, {"enabled", true}});
  EXPECT_EQ(fire("PreToolUse"), Json::array({"inject-knowledge-hints"}));
  EXPECT_NE(app.call_error("set_hook_enabled", {{"event", "PreToolUse"}, {"hookName", "x"}}).find("enabled"),
            std::string::npos);
}

TEST_F(HookFixture, LogKeepsTheNewest500) {
  for (int i = 0; i < 501; ++i) fire("SessionStart", std::to_string(i));
  Json all = app.call("get_hook_executions", {{"limit", 10000}});
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front()["summary"], "1");  // the first record is gone
  EXPECT_EQ(all.back()["summary"], "500");

  Json last100 = app.call("get_hook_executions");
  ASSERT_EQ(last100.size(), 100u);
  EXPECT_EQ(last100.front()["summary"], "401");
  EXPECT_EQ(last100.back()["summary"], "500");
  EXPECT_EQ(app.call("get_hook_executions", {{"limit", nullptr}}).size(), 100u);
  EXPECT_EQ(app.call("get_hook_executions", {{"limit", 0}}), Json::array());
  Json three = app.call("get_hook_executions", {{"limit", 3}});
  EXPECT_EQ(three[0]["summary"], "498");
  EXPECT_NE(app.call_error("get_hook_executions", {{"limit", -1}}).find("limit"), std::string::npos);
}

TEST_F(HookFixture, ParallelFiringsKeepOneConsistentLog) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        app.dispatcher.call("fire_hook", {{"event", t % 2 ? "PreToolUse" : "PostToolUse"}, {"summary", "x"}});
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(app.call("get_hook_executions", {{"limit", 10000}}).size(), 500u);
  EXPECT_EQ(app.events.named("hook-fired").size(), 800u);
  EXPECT_EQ(app.events.named("hook-pre-tool-use").size(), 400u);
}

TEST_F(HookFixture, ThroughTheAsynchronousRoad) {
  auto [ok, body] = app.invoke("fire_hook", R"({"event":"AfterCompacting","summary":"s"})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(body, R"(["reinject-context"])");
  auto [ok2, err] = app.invoke("fire_hook", R"({"event":"Nope","summary":"s"})");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(err, "Unbekanntes Hook-Event: Nope");
}

TEST(HookManagerState, CapHoldsForAnyLimit) {
  HookManager m = HookManager::with_defaults();
  m.max_executions = 3;
  for (int i = 0; i < 5; ++i) m.fire(HookEvent::AfterCompacting, std::to_string(i), "t");
  ASSERT_EQ(m.executions.size(), 3u);
  EXPECT_EQ(m.executions.front().summary, "2");
  EXPECT_EQ(m.recent(10).size(), 3u);
  EXPECT_EQ(m.recent(1).front().summary, "4");
}

}  // namespace
}  // namespace tandrel::test
