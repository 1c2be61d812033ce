// The presentation window and the detached chat, opened by commands in the real executable and
// looked at through WebKitWebDriver: every window made in code is a window handle there.
#include <gtest/gtest.h>

#include <tuple>

#include <thread>

#include "display_test.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

class Windows : public DisplayTest {
 protected:
  void SetUp() override {
    if (find_program("WebKitWebDriver").empty()) GTEST_SKIP() << "WebKitWebDriver is not installed";
    DisplayTest::SetUp();
    if (!display_ready()) return;
    for (int attempt = 0; attempt < 5 && !driver_; ++attempt) {
      std::vector<std::string> argv;
      if (!find_program("dbus-run-session").empty()) argv = {"dbus-run-session", "--"};
      port_ = free_port();
      argv.insert(argv.end(), {"WebKitWebDriver", "--port=" + std::to_string(port_)});
      driver_process_ = std::make_unique<Child>(argv, sandbox_.env(xvfb_->display()), true);
      bool listening = eventually(
          [&] { return driver_process_->listens_on(port_) || driver_process_->wait_exit(0s).has_value(); },
          kStartTimeout);
      if (listening && driver_process_->listens_on(port_)) driver_ = std::make_unique<WebDriver>(port_);
    }
    ASSERT_TRUE(driver_) << driver_process_->out() << driver_process_->err();
    ASSERT_TRUE(driver_->wait_ready(kStartTimeout)) << driver_process_->err();
    driver_->start_session(private_tmp_path(tandrel_exe()), {"--automation"});
    ASSERT_TRUE(driver_->wait_page_ready(kStartTimeout));
    main_ = current_handle();
  }

  void TearDown() override {
    if (driver_ && driver_->has_session()) {
      try {
        driver_->end_session();
      } catch (const std::exception&) {
      }
    }
    if (driver_process_) driver_process_->kill_all();
  }

  std::string path(const std::string& tail) { return "/session/" + driver_->session_id() + tail; }
  std::string current_handle() { return driver_->request("GET", path("/window"))["value"].get<std::string>(); }
  std::vector<std::string> handles() {
    return driver_->request("GET", path("/window/handles"))["value"].get<std::vector<std::string>>();
  }
  void switch_to(const std::string& handle) {
    Json body = {{"handle", handle}};
    driver_->request("POST", path("/window"), &body);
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

  int port_ = 0;
  std::string main_;
  std::unique_ptr<Child> driver_process_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(Windows, SlidesReachTheNewPresentationWindowAndClearEmptiesIt) {
  // No window: clear does nothing and opens nothing.
  EXPECT_EQ(driver_->invoke("presentation_clear"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(handles().size(), 1u);

  // The first slide opens the window; it waits for the page, so the slide is not lost.
  Json slide = {{"type", "mermaid"},
                {"title", "Ablauf"},
                {"content", "graph TD\n  A[Start] --> B[\"<img src=x onerror=window.__pwned=1>\"]"},
                {"extra", "not forwarded"}};
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", slide}}), (Json{{"ok", nullptr}}));
  std::string presentation = other_window();
  ASSERT_FALSE(presentation.empty());
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return location.pathname === '/presentation';"));
  EXPECT_TRUE(wait_js("return !!document.querySelector('.mermaid-box svg');"))
      << js("return document.body.innerHTML;") << driver_process_->out() << driver_process_->err();
  EXPECT_EQ(js("return document.querySelector('.counter').textContent;"), "2 / 2");
  EXPECT_EQ(js("return document.querySelector('.content h1').textContent;"), "Ablauf");
  EXPECT_EQ(js("return document.querySelectorAll('.content script, .content img[onerror]').length;"), 0);
  EXPECT_EQ(js("return window.__pwned === undefined;"), true);
  driver_->save_screenshot("presentation", "windows");

  // A text slide is text, never HTML.
  switch_to(main_);
  Json text = {{"type", "text"}, {"content", "<img src=x onerror=window.__pwned=2>Hallo"}};
  EXPECT_EQ(driver_->invoke("presentation_send_slide", {{"slide", text}}), (Json{{"ok", nullptr}}));
  // Opening again makes no second window.
  EXPECT_EQ(driver_->invoke("presentation_open"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(handles().size(), 2u);
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return document.querySelector('.counter').textContent === '3 / 3';"));
  EXPECT_EQ(js("return document.querySelector('.text-slide').textContent;"), "<img src=x onerror=window.__pwned=2>Hallo");
  EXPECT_EQ(js("return window.__pwned === undefined && !document.querySelector('.content img');"), true);

  switch_to(main_);
  EXPECT_EQ(driver_->invoke("presentation_clear"), (Json{{"ok", nullptr}}));
  switch_to(presentation);
  EXPECT_TRUE(wait_js("return document.querySelector('.counter').textContent === '1 / 0';"));
  EXPECT_EQ(js("return document.querySelector('.content').children.length;"), 0);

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
    Json m = {{"id", id},          {"session_id", sid}, {"role", role},
              {"content", text},   {"model", nullptr},  {"agent_id", nullptr},
              {"timestamp", "2026-12-16T05:00:00Z"}};
    ASSERT_EQ(driver_->invoke("save_message", {{"message", m}}), (Json{{"ok", nullptr}}));
  }
  ASSERT_TRUE(driver_->invoke("resume_session", {{"id", sid}}).contains("ok"));

  EXPECT_EQ(driver_->invoke("chat_window_open"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(driver_->invoke("chat_window_open"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_js("return window.__detached === 2;"));
  // The main window shows its placeholder where the chat was.
  EXPECT_TRUE(wait_js("return !!document.querySelector('.pane.detached') && "
                      "document.querySelector('.pane.detached').textContent.includes('Chat ist herausgelöst');"));
  std::string chat = other_window();
  ASSERT_FALSE(chat.empty());
  EXPECT_EQ(handles().size(), 2u);
  switch_to(chat);
  EXPECT_TRUE(wait_js("return location.pathname === '/chat-window';"));
  EXPECT_TRUE(wait_js("return [...document.querySelectorAll('.message')].map(m => m.textContent).join(' ')"
                      ".includes('Antwort im eigenen Fenster');"))
      << js("return document.body.innerText;");
  driver_->save_screenshot("chat-detached", "windows");
  switch_to(main_);
  driver_->save_screenshot("main-with-chat-detached", "windows");

  // Closed in code: the command and then the window's end each send "chat-reattached", and the
  // main window has its chat back.
  EXPECT_EQ(driver_->invoke("chat_window_close"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_js("return window.__reattached === 3;"));
  EXPECT_EQ(handles().size(), 1u);
  EXPECT_TRUE(wait_js("return !document.querySelector('.pane.detached') && !!document.querySelector('textarea[placeholder^=\"Nachricht eingeben\"]');"))
      << js("return document.body.innerText;");
}

}  // namespace
