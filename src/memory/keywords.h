#pragma once
// Keyword extraction and project detection for chat messages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The desktop-shell framework this application is built with, as the keyword tables name it.
inline constexpr std::string_view kShellFrameworkTerm = "webkitgtk";

std::vector<std::string> extract_keywords(std::string_view message);
std::optional<std::string> detect_project(std::string_view text);

}  // namespace tandrel
