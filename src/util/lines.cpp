/*
 * Cuts a text into views of the caller's buffer, which must outlive them.
 */
#include "util/lines.h"

namespace tandrel::text {

std::vector<std::string_view> split_lines(std::string_view text, FinalCarriageReturn final_cr) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      // Only a tail without a line feed obeys final_cr: "a\r" stays whole under Keep.
      lines.push_back(final_cr == FinalCarriageReturn::Drop ? LineSplitter::strip_cr(text) : text);
      break;
    }
    lines.push_back(LineSplitter::strip_cr(text.substr(0, nl)));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace tandrel::text
