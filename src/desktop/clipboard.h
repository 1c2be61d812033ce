#pragma once
// Classifying a clipboard text for the chat's suggestion.
#include <optional>
#include <string_view>

namespace tandrel {

enum class ClipboardKind { Code, Url, Error, Path };

// The class of a trimmed clipboard text; none for plain text.
std::optional<ClipboardKind> classify_clipboard_text(std::string_view text);

}  // namespace tandrel
