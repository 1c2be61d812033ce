#include "util/latin1_json.h"

#include <cstdint>

namespace tandrel {
namespace {

void escape(std::uint32_t unit, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xf], kHex[(unit >> 8) & 0xf], kHex[(unit >> 4) & 0xf], kHex[unit & 0xf]};
  out.append(e, sizeof e);
}

void put(std::uint32_t cp, std::string& out) {
  if (cp >= 0xa0 && cp <= 0xff) {
    out += static_cast<char>(cp);
  } else if (cp < 0x10000) {
    escape(cp, out);
  } else {
    cp -= 0x10000;
    escape(0xd800 + (cp >> 10), out);
    escape(0xdc00 + (cp & 0x3ff), out);
  }
}

constexpr std::uint32_t kReplacement = 0xfffd;

bool continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// Converts `in` into `out`; answers how many bytes it took. Unless `at_end`, a valid start of a
// character at the very end is left for the next piece.
std::size_t convert(std::string_view in, std::string& out, bool at_end) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    if (run > i) {
      out.append(in.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const unsigned char b = p[i];
    const std::size_t length = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    std::size_t have = 1;
    while (have < length && i + have < n && continuation(p[i + have])) ++have;
    if (length == 0 || have < length) {
      // A valid start cut by the end of the piece waits for the rest.
      if (length != 0 && i + have == n && !at_end) return i;
      // One replacement for a start and the continuations that follow it.
      put(kReplacement, out);
      i += have;
      continue;
    }
    std::uint32_t cp = length == 2 ? b & 0x1f : length == 3 ? b & 0x0f : b & 0x07;
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[i + k] & 0x3f);
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      put(kReplacement, out);
      ++i;
      continue;
    }
    put(cp, out);
    i += length;
  }
  return n;
}

}  // namespace

void Latin1Json::append(std::string_view utf8, std::string& out) {
  if (!partial_.empty()) {
    // The cut character with the first bytes of this piece (at most the three it may still need).
    const std::size_t before = partial_.size();
    partial_.append(utf8.substr(0, 3));
    const std::size_t taken = convert(partial_, out, false);
    if (taken < before) {  // still cut: the whole piece was shorter than the rest of it
      partial_.resize(before + utf8.size());
      return;
    }
    utf8.remove_prefix(taken - before);
    partial_.clear();
  }
  const std::size_t taken = convert(utf8, out, false);
  partial_.assign(utf8.substr(taken));
}

void Latin1Json::finish(std::string& out) {
  convert(partial_, out, true);
  partial_.clear();
}

std::string to_latin1_json(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  Latin1Json converter;
  converter.append(utf8, out);
  converter.finish(out);
  return out;
}

}  // namespace tandrel
