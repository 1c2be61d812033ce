#pragma once
// The summary text that replaces the oldest messages of a session.
#include <string>
#include <string_view>

namespace tandrel {

// The content as the summary keeps it: whole when at most 200 bytes, otherwise every character
// that begins before byte 200 (so the cut never splits a character) followed by "...".
std::string compact_excerpt(std::string_view content);

// "[role] excerpt" — one entry of the summary.
std::string compact_entry(std::string_view role, std::string_view content);

}  // namespace tandrel
