// Which addresses count as the application's own pages (the only ones that may call commands,
// get events or be granted the microphone), and which ones go to the desktop's handler.
#include <gtest/gtest.h>

#include "shell/shell_impl.h"

namespace tandrel {
namespace {

TEST(AppUri, OnlyTheSchemeOnLocalhostWithoutPortOrUser) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"tandrel://localhost/", true},
      {"tandrel://localhost/chat-window?x=1#top", true},
      {"TANDREL://LocalHost/presentation", true},
      {"tandrel://localhost", true},
      {"tandrel://localhost:1420/", false},
      {"tandrel://user@localhost/", false},
      {"tandrel://localhost.example.com/", false},
      {"tandrel://evil/", false},
      {"http://localhost/", false},
      {"https://localhost:1420/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:tandrel://localhost/0b1c", false},
      {"", false},
      {"localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_app_uri("tandrel", c.uri), c.own) << c.uri;
  EXPECT_FALSE(shell::is_app_uri("tandrel", nullptr));
}

TEST(AppUri, WebMailAndTelephoneAddressesGoToTheDesktop) {
  struct Case {
    const char* uri;
    bool external;
  } cases[] = {
      {"https://example.invalid/docs", true},
      {"HTTP://example.invalid/", true},
      {"mailto:a@example.invalid", true},
      {"tel:+49301234567", true},
      {"ftp://example.invalid/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tandrel://localhost/", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_external_scheme(c.uri), c.external) << c.uri;
}

}  // namespace
}  // namespace tandrel
