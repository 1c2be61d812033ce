/*
 * Converts between bytes and Base64 by regrouping bits, three bytes to four symbols. The decoder
 * validates the whole text before it produces a byte, so its output loop needs no error path.
 */
#include "util/base64.h"

#include <stdexcept>

#include <fmt/format.h>

namespace tandrel {

std::string base64(std::string_view in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One byte is left. "M" (77) gives the sextets 19 and 16, hence "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decode_base64_strict(std::string_view in) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t pad_at = in.find('=');
  std::size_t data = pad_at == std::string_view::npos ? in.size() : pad_at;
  for (std::size_t i = 0; i < data; ++i)
    if (value(static_cast<unsigned char>(in[i])) < 0)
      throw std::runtime_error(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(in[i]), i));
  // After the first "=" only more of them may follow; otherwise the error names that first "=", so
  // "TQ=a" reports offset 2.
  for (std::size_t i = data; i < in.size(); ++i)
    if (in[i] != '=') throw std::runtime_error(fmt::format("Invalid symbol {}, offset {}.", int('='), data));
  std::size_t pads = in.size() - data;
  // A single leftover symbol carries 6 bits, too few for a byte.
  if (data % 4 == 1) throw std::runtime_error(fmt::format("Invalid input length: {}", data));
  std::size_t need = (4 - data % 4) % 4;
  if (pads != need) throw std::runtime_error("Invalid padding");
  if (data % 4 != 0) {
    int last = value(static_cast<unsigned char>(in[data - 1]));
    // Two leftover symbols hold 12 bits for one byte, so 4 are unused; three hold 18 for two
    // bytes, so 2 are. "TQ==" passes, but "TR==" fails because R is 17 and its lowest bit is set.
    int unused = data % 4 == 2 ? 0x0F : 0x03;
    if (last & unused)
      throw std::runtime_error(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(in[data - 1]), data - 1));
  }
  std::string out;
  out.reserve(data * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    // Old bits may shift out at the top, since at most 12 are still needed. For "TQ", acc is 19 *
    // 64 + 16 = 1232, and 1232 >> 4 gives 77, "M".
    acc = (acc << 6) | static_cast<std::uint32_t>(value(static_cast<unsigned char>(in[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace tandrel
