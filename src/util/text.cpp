#include "util/text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "util/random.h"

namespace tandrel::text {
namespace {
// Decodes one code point at s[i]; returns its length, or 0 when the sequence is invalid.
std::size_t decode(std::string_view s, std::size_t i, UChar32& cp) {
  int32_t idx = static_cast<int32_t>(i);
  int32_t len = static_cast<int32_t>(s.size());
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, len, cp);
  if (cp < 0) return 0;
  return static_cast<std::size_t>(idx) - i;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
  UChar32 cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  UChar32 cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip one maximal invalid subpart, as U8_NEXT consumed it.
      int32_t idx = static_cast<int32_t>(i);
      int32_t len = static_cast<int32_t>(s.size());
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, len, cp);
      i = static_cast<std::size_t>(idx);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  // One unit per character, two for one above U+FFFF: every byte but a continuation byte counts,
  // and a four-byte lead once more.
  std::size_t n = 0;
  for (unsigned char c : s) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

std::string to_utf8_c_string_lossy(std::string_view s) {
  std::string valid = to_utf8_lossy(s);
  const auto nuls = static_cast<std::size_t>(std::count(valid.begin(), valid.end(), '\0'));
  if (nuls == 0) return valid;
  std::string out(valid.size() + 2 * nuls, '\0');
  char* to = out.data();
  for (char c : valid) {
    if (c == '\0') {
      std::memcpy(to, "\xEF\xBF\xBD", 3);
      to += 3;
    } else {
      *to++ = c;
    }
  }
  return out;
}

std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  UChar32 cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    bool space = n != 0 && u_isUWhiteSpace(cp);
    if (n == 0) {
      // An invalid sequence is part of a word; skip it as U8_NEXT would.
      int32_t idx = static_cast<int32_t>(i);
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), cp);
      n = static_cast<std::size_t>(idx) - i;
    }
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  UChar32 cp;
  while (begin < s.size()) {
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !u_isUWhiteSpace(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = decode(s, start, cp);
    if (n == 0 || start + n != end || !u_isUWhiteSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(ch);
    }
  }
  out += "\"";
  return out;
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : std::string("None");
}

std::string uuid_v4() {
  std::array<unsigned char, 16> b;
  fill_random(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

std::optional<std::uint32_t> parse_pid(std::string_view s) {
  s = trim_unicode(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace tandrel::text
