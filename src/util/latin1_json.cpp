#include "util/latin1_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandrel {
namespace {

constexpr std::uint32_t kReplacement = 0xfffd;
// The most one character (or one byte that is not UTF-8) can take: a surrogate pair of escapes.
constexpr std::size_t kLongestOut = 12;
// Room beyond one byte out per byte in that the ASCII copy may write into in whole blocks.
constexpr std::size_t kBlock = 16;

// The two hex digits of every byte, for the four of an escape in two copies.
constexpr auto kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = kHex[i >> 4];
    pairs[2 * i + 1] = kHex[i & 0xf];
  }
  return pairs;
}();

char* escape(std::uint32_t unit, char* w) {
  w[0] = '\\';
  w[1] = 'u';
  std::memcpy(w + 2, &kHexPairs[2 * ((unit >> 8) & 0xff)], 2);
  std::memcpy(w + 4, &kHexPairs[2 * (unit & 0xff)], 2);
  return w + 6;
}

char* put(std::uint32_t cp, char* w) {
  if (cp >= 0xa0 && cp <= 0xff) {
    *w = static_cast<char>(cp);
    return w + 1;
  }
  if (cp < 0x10000) return escape(cp, w);
  cp -= 0x10000;
  return escape(0xdc00 + (cp & 0x3ff), escape(0xd800 + (cp >> 10), w));
}

bool continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// The code point of the valid sequence of three or four bytes at p (no overlong form, no
// surrogate, nothing beyond U+10FFFF), with its length; a length of 0 for anything else.
std::uint32_t long_sequence(const unsigned char* p, std::size_t left, std::size_t& length) {
  length = 0;
  const unsigned char b = p[0];
  unsigned char lo = 0x80, hi = 0xbf;
  if (b >= 0xe0 && b <= 0xef) {
    if (left < 3) return 0;
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
    if (p[1] < lo || p[1] > hi || !continuation(p[2])) return 0;
    length = 3;
    return (std::uint32_t{b & 0x0fu} << 12) | (std::uint32_t{p[1] & 0x3fu} << 6) | (p[2] & 0x3fu);
  }
  if (b >= 0xf0 && b <= 0xf4) {
    if (left < 4) return 0;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
    if (p[1] < lo || p[1] > hi || !continuation(p[2]) || !continuation(p[3])) return 0;
    length = 4;
    return (std::uint32_t{b & 0x07u} << 18) | (std::uint32_t{p[1] & 0x3fu} << 12) | (std::uint32_t{p[2] & 0x3fu} << 6) |
           (p[3] & 0x3fu);
  }
  return 0;
}

// Copies the bytes from p on that are below 0x80 to w and answers how many there are.
std::size_t ascii_run(const unsigned char* p, const unsigned char* end, char* w) {
  const unsigned char* start = p;
#if defined(__SSE2__)
  // Blocks are copied whole, also the one that ends the run: the caller keeps room for that.
  for (; end - p >= 16; p += 16, w += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    if (int mask = _mm_movemask_epi8(v))
      return static_cast<std::size_t>(p - start) + __builtin_ctz(static_cast<unsigned>(mask));
  }
#else
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (; end - p >= 8; p += 8, w += 8) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    std::memcpy(w, &v, sizeof v);
    if (std::uint64_t high = v & kHighs) return static_cast<std::size_t>(p - start) + __builtin_ctzll(high) / 8;
  }
#endif
  for (; p < end && *p < 0x80; ++p, ++w) *w = static_cast<char>(*p);
  return static_cast<std::size_t>(p - start);
}

// Converts `in`, appending to `out`; answers how many bytes it took. Unless `at_end`, a valid
// start of a character at the very end is left for the text that follows.
// Written through a pointer into room made ahead, a step at a time (so that the room is still in
// the cache when it is written): the room left is at least one byte per byte still to read in
// the step plus kBlock, which ASCII and the two-byte Latin-1 characters never outgrow; only an
// escape may need more, so it is checked there alone.
std::size_t convert(std::string_view in, std::string& out, bool at_end) {
  constexpr std::size_t kStep = 16 * 1024, kSlack = kBlock + kLongestOut;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0, at = out.size();
  out.reserve(at + n + n / 8 + kSlack);
  // Makes room for `bytes` from the write position `at` on.
  auto room = [&out](std::size_t at, std::size_t bytes) {
    if (out.size() < at + bytes) out.resize(at + bytes);
    return out.data() + at;
  };
  while (i < n) {
    const std::size_t stop = i + std::min(kStep, n - i);
    char* w = room(at, stop - i + kSlack);
    char* limit = out.data() + out.size();
    while (i < stop) {
      const std::size_t run = ascii_run(p + i, p + stop, w);
      i += run;
      w += run;
      if (i == stop) break;
      const unsigned char b = p[i];
      if (i + 1 < n && (b == 0xc3 || b == 0xc2) && continuation(p[i + 1]) && (b == 0xc3 || p[i + 1] >= 0xa0)) {
        // U+00A0..U+00FF, the common case beyond ASCII: one byte, the C1 controls before it excepted.
        *w++ = static_cast<char>(b == 0xc3 ? p[i + 1] + 0x40 : p[i + 1]);
        i += 2;
        continue;
      }
      if (static_cast<std::size_t>(limit - w) < stop - i + kSlack) {
        w = room(static_cast<std::size_t>(w - out.data()), 2 * (stop - i) + kSlack);
        limit = out.data() + out.size();
      }
      std::size_t valid;
      if (const std::uint32_t cp = long_sequence(p + i, n - i, valid); valid) {
        w = put(cp, w);
        i += valid;
        continue;
      }
      // What is left: the rest of the two-byte characters, cut and invalid sequences.
      const std::size_t length = b >= 0xc2 && b <= 0xdf   ? 2
                                 : b >= 0xe0 && b <= 0xef ? 3
                                 : b >= 0xf0 && b <= 0xf4 ? 4
                                                          : 0;
      std::size_t have = 1;
      while (have < length && i + have < n && continuation(p[i + have])) ++have;
      if (length == 0 || have < length) {
        // A valid start cut by the end of the text waits for the rest.
        if (length != 0 && i + have == n && !at_end) {
          out.resize(static_cast<std::size_t>(w - out.data()));
          return i;
        }
        // One replacement for a start and the continuations that follow it.
        w = put(kReplacement, w);
        i += have;
        continue;
      }
      std::uint32_t cp = length == 2 ? b & 0x1f : length == 3 ? b & 0x0f : b & 0x07;
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[i + k] & 0x3f);
      const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
      if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
        w = put(kReplacement, w);
        ++i;
        continue;
      }
      w = put(cp, w);
      i += length;
    }
    at = static_cast<std::size_t>(w - out.data());
  }
  out.resize(at);
  return i;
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
  Latin1Json converter;
  converter.append(utf8, out);
  converter.finish(out);
  return out;
}

}  // namespace tandrel
