#pragma once
// Gzip at the fastest level: for large answers that cross a slow, chunked channel, where fewer
// bytes matter more than the best ratio.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/latin1_json.h"

namespace tandrel {

// One gzip member; throws std::runtime_error for inputs of 1 GiB or more.
std::string gzip_fast(std::string_view bytes);

// Gzip data starts with these two bytes; no JSON text starts with the first.
bool is_gzip(std::string_view bytes);

// One gzip member of JSON text in its Latin-1 form (util/latin1_json.h): how a large answer goes
// to the page.
std::string gzip_json(std::string_view json);

// JSON text written in pieces that turns into gzip_json's member once it outgrows `plain_limit`
// bytes (0: never). From then on it is compressed as it is written, so a large text never stands
// in memory uncompressed: in stretches of about 1 MiB, each converted and deflated on a thread of
// its own while the text goes on (a few at a time), joined in order into the one member.
class CompressingText {
 public:
  explicit CompressingText(std::size_t plain_limit = 0);
  CompressingText(CompressingText&&) noexcept;
  CompressingText& operator=(CompressingText&&) noexcept;
  ~CompressingText();

  void append(std::string_view piece);
  // The text as written, or its gzip member; the object is empty afterwards. An error of the
  // compression comes from here or from append.
  std::string take();

  // About how much text is deflated in one go once compressing (it ends at a character).
  static constexpr std::size_t kStretch = std::size_t{1} << 20;

 private:
  struct Member;

  std::size_t plain_limit_;
  std::string pending_;  // the whole text while plain, else what is not yet handed on
  std::unique_ptr<Member> member_;
};

}  // namespace tandrel
