#pragma once
// Text helpers shared by every subsystem: UTF-8 checks, cutting at character boundaries,
// Unicode trimming and lower-casing, and the optional-value form of log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::text {

bool is_valid_utf8(std::string_view s);
// Invalid byte sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view s);
// The same with every NUL made U+FFFD too, for a C string that must carry the whole text.
std::string to_utf8_c_string_lossy(std::string_view s);

// The length of valid UTF-8 text in UTF-16 code units, as a JavaScript string counts it.
std::size_t utf16_length(std::string_view s);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max_bytes);

// The words between runs of Unicode white space (no empty words); invalid bytes are not space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

// White space in the Unicode sense removed at both ends.
std::string_view trim_unicode(std::string_view s);

// Full Unicode lower-casing (ICU, locale-independent root rules).
std::string to_lower_unicode(std::string_view s);

// A text quoted with quotes, backslashes and control characters escaped by a backslash.
std::string debug_quoted(std::string_view s);
// "None" or "Some(...)" with the value quoted as above.
std::string debug_optional(const std::optional<std::string>& v);

// The process id a pid or lock file holds: Unicode white space around it, an optional "+" and
// decimal digits (leading zeros included) whose value fits 32 bits. Nothing otherwise.
std::optional<std::uint32_t> parse_pid(std::string_view s);

// A random version-4 UUID in its 36-character text form.
std::string uuid_v4();

}  // namespace tandrel::text
