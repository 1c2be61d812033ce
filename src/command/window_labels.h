#pragma once
// The labels of the application's windows: the shell opens them, commands address them, and a
// call names the window it came from.
namespace tandrel {
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kPresentationWindow = "presentation";
inline constexpr const char* kChatWindow = "chat-detached";
}  // namespace tandrel
