// The presentation window and the detached chat, opened by commands in the real executable and
// looked at through WebKitWebDriver: every window made in code is a window handle there.
#include <gtest/gtest.h>

#include <tuple>

#include <thread>

#include "driver_test.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

class Windows : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (!display_ready()) return;
    ASSERT_NO_FATAL_FAILURE(start_driver());
    ASSERT_NO_FATAL_FAILURE(start_app());
    main_ = current_handle();
  }

  // The handle of the one window besides the main window, once it is there.
  std::string other_window() {
    std::string found;
    eventually(
        [&] {
          for (auto& h : handles())
            if (h != main_) found = h;
          return !found.empty();
        },
        kStartTimeout);
    return found;
  }
  Json js(const std::string& script) { return driver_->execute(script); }
  bool wait_js(const std::string& script) {
    return eventually([&] { return js(script) == true; }, kStartTimeout);
  }

  std::string main_;
};

TEST_F(Windows, SlidesReachTheNewPresentationWindowAndClearEmptiesIt) {
  // No window: clear does nothing and opens nothing.
  EXPECT_EQ(driver_->invoke("presentation_clear"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(handles().size(), 1u);

  // The first slide opens the window; it waits for the page, so the slide is not lost. The page
  // starts from the clear that came before it: the slide begins a deck, with no welcome slide.
  Json slide = {
      {"type", "mermaid"},
      {"title", "Ablauf"},
      {"content", "graph TD\n  A[Start] --> B[\"<img src=x onerror=window.__pwned=1>\"]\n  B --> C[\"$$x^2 + 1$$\"]"},
      {"extra", "not forwarded"}};
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", slide}}), (Json{{"ok", nullptr}}));
  std::string presentation = other_window();
  ASSERT_FALSE(presentation.empty());
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return location.pathname === '/presentation';"));
  EXPECT_TRUE(wait_js("return !!document.querySelector('.mermaid-box svg');"))
      << js("return document.body.innerHTML;") << app_output();
  EXPECT_EQ(js("return document.querySelector('.counter').textContent;"), "1 / 1");
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Ablauf");
  // The label's formula is drawn (KaTeX's MathML), not dropped by the sanitiser nor left as text.
  EXPECT_EQ(
      js("var m = document.querySelector('.mermaid-box svg math');"
         "return !!m && !!m.querySelector('msup') && !document.querySelector('.mermaid-box').textContent.includes('$$');"),
      true)
      << js("return document.querySelector('.mermaid-box').innerHTML;");
  // The frame behind the page (its footer with the dimmed separators) never shows through.
  EXPECT_EQ(js(R"JS(
    var seps = [...document.querySelectorAll('.status-footer .sep')];
    return seps.length > 0 && seps.every(function (s) {
      var r = s.getBoundingClientRect();
      var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && !!hit.closest('.presentation');
    });
  )JS"),
            true);
  EXPECT_EQ(js("return document.querySelectorAll('.content script, .content img[onerror]').length;"), 0);
  EXPECT_EQ(js("return window.__pwned === undefined;"), true);
  screenshot("presentation", "windows");

  // A text slide is text, never HTML. Sent after the clear, it joins the deck behind its first
  // slide, which stays in view.
  switch_to(main_);
  Json text = {{"type", "text"}, {"content", "<img src=x onerror=window.__pwned=2>Hallo"}};
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", text}}), (Json{{"ok", nullptr}}));
  // Opening again makes no second window.
  EXPECT_EQ(driver_->invoke("presentation_open"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(handles().size(), 2u);
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return document.querySelector('.counter').textContent === '1 / 2';"));
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Ablauf");
  EXPECT_EQ(js("document.querySelectorAll('footer button')[2].click(); "
               "return document.querySelector('.counter').textContent;"),
            "2 / 2");
  EXPECT_EQ(js("return document.querySelector('.text-slide').textContent;"),
            "<img src=x onerror=window.__pwned=2>Hallo");
  EXPECT_EQ(js("return window.__pwned === undefined && !document.querySelector('.content img');"), true);

  switch_to(main_);
  EXPECT_EQ(driver_->invoke("presentation_clear"), (Json{{"ok", nullptr}}));
  switch_to(presentation);
  // A clear shows the welcome until the next deck's first slide: never an empty show.
  EXPECT_TRUE(wait_js("return document.querySelector('.counter').textContent === '1 / 1';"));
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Willkommen");

  switch_to(main_);
  EXPECT_EQ(driver_->invoke("presentation_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return handles().size() == 1; }, kStartTimeout));

  // A clear with no window, then the window opened by hand: its welcome, not "1 / 0".
  EXPECT_EQ(driver_->invoke("presentation_clear"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(driver_->invoke("presentation_open"), (Json{{"ok", nullptr}}));
  presentation = other_window();
  ASSERT_FALSE(presentation.empty());
  switch_to(presentation);
  // The new page may not have its counter yet.
  EXPECT_TRUE(wait_js("var c = document.querySelector('.counter'); return !!c && c.textContent === '1 / 1';"));
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Willkommen");
  switch_to(main_);
  EXPECT_EQ(driver_->invoke("presentation_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return handles().size() == 1; }, kStartTimeout));

  // Slides that no clear announced are each shown as they come.
  Json first = {{"type", "text"}, {"title", "Eins"}, {"content", "1"}};
  Json second = {{"type", "text"}, {"title", "Zwei"}, {"content", "2"}};
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", first}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", second}}), (Json{{"ok", nullptr}}));
  presentation = other_window();
  ASSERT_FALSE(presentation.empty());
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return document.querySelector('.counter').textContent === '2 / 2';"));
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Zwei");
  switch_to(main_);
  EXPECT_EQ(driver_->invoke("presentation_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return handles().size() == 1; }, kStartTimeout));
}

TEST_F(Windows, DetachedChatComesBackWhenItsWindowCloses) {
  js("window.__reattached = 0; window.__detached = 0;"
     "window.__TANDREL_IPC__.listen('chat-reattached', () => window.__reattached++);"
     "window.__TANDREL_IPC__.listen('chat-detached', () => window.__detached++);");
  // Closing with no window still tells the pages.
  EXPECT_EQ(driver_->invoke("chat_window_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_js("return window.__reattached === 1;"));

  // The active session with two messages: the detached window shows them.
  Json session = driver_->invoke("create_session", {{"title", "Losgelöst"}});
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string sid = session["ok"]["id"];
  for (const auto& [id, role, text] : {std::tuple{"m1", "user", "Frage im eigenen Fenster"},
                                       std::tuple{"m2", "assistant", "Antwort im eigenen Fenster"}}) {
    Json m = {{"id", id},
              {"session_id", sid},
              {"role", role},
              {"content", text},
              {"model", nullptr},
              {"agent_id", nullptr},
              {"timestamp", "2026-12-16T05:00:00Z"}};
    ASSERT_EQ(driver_->invoke("save_message", {{"message", m}}), (Json{{"ok", nullptr}}));
  }
  EXPECT_EQ(driver_->invoke("update_session_stats", {{"sessionId", sid},
                                                     {"tokenInput", 15320},
                                                     {"tokenOutput", 870},
                                                     {"costUsd", 1.234},
                                                     {"messageCount", 7}}),
            (Json{{"ok", nullptr}}));
  ASSERT_TRUE(driver_->invoke("resume_session", {{"id", sid}}).contains("ok"));

  EXPECT_EQ(driver_->invoke("chat_window_open"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(driver_->invoke("chat_window_open"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_js("return window.__detached === 2;"));
  // The main window shows its placeholder where the chat was.
  EXPECT_TRUE(
      wait_js("return !!document.querySelector('.pane.detached') && "
              "document.querySelector('.pane.detached').textContent.includes('Chat ist herausgelöst');"));
  std::string chat = other_window();
  ASSERT_FALSE(chat.empty());
  EXPECT_EQ(handles().size(), 2u);
  switch_to(chat);
  EXPECT_TRUE(wait_js("return location.pathname === '/chat-window';"));
  EXPECT_TRUE(wait_js("return document.documentElement.classList.contains('detached-window');"));
  EXPECT_TRUE(
      wait_js("return [...document.querySelectorAll('.message')].map(m => m.textContent).join(' ')"
              ".includes('Antwort im eigenen Fenster');"))
      << js("return document.body.innerText;");
  // Its footer shows the session's totals, as the main window's does.
  EXPECT_TRUE(wait_js(
      "return document.querySelector('[data-testid=footer-tokens]').textContent === 'Token: 15.3k in / 870 out';"))
      << js("return document.querySelector('[data-testid=footer]').textContent;");
  EXPECT_EQ(js("return document.querySelector('[data-testid=footer-cost]').textContent;"), "Kosten: 1,23$");
  EXPECT_EQ(js("return document.querySelector('[data-testid=footer-count]').textContent;"), "7 Antworten");
  screenshot("chat-detached", "windows");
  switch_to(main_);
  EXPECT_EQ(js("return document.documentElement.classList.contains('detached-window');"), false);
  screenshot("main-with-chat-detached", "windows");

  // Closed in code: the command and then the window's end each send "chat-reattached", and the
  // main window has its chat back.
  EXPECT_EQ(driver_->invoke("chat_window_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_js("return window.__reattached === 3;"));
  EXPECT_EQ(handles().size(), 1u);
  EXPECT_TRUE(wait_js(
      "return !document.querySelector('.pane.detached') && !!document.querySelector('textarea[placeholder^=\"Nachricht eingeben\"]');"))
      << js("return document.body.innerText;");
}

}  // namespace
