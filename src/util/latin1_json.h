#pragma once
// JSON text in the form the page reads fastest: Latin-1 bytes. A page turns Latin-1 bytes into
// a string almost for free, while decoding UTF-8 with any character beyond ASCII costs it about
// as much as parsing the JSON. Every character up to U+00FF but the C1 controls is one byte;
// every other one is a \u escape (two for a character beyond U+FFFF). Valid for JSON text only,
// where characters beyond ASCII stand only inside strings; the page's reading of it as
// windows-1252 (what the "latin1" label means there) gives the same characters, since no byte
// 0x80..0x9F is written.
#include <string>
#include <string_view>

namespace tandrel {

// Converts JSON text given in pieces; a character cut at the end of a piece is finished by the
// next one. Bytes that are not UTF-8 become U+FFFD.
class Latin1Json {
 public:
  void append(std::string_view utf8, std::string& out);
  // Writes what is left of a character cut at the very end (as U+FFFD).
  void finish(std::string& out);

 private:
  std::string partial_;  // the start of a character cut at the end of the last piece
};

std::string to_latin1_json(std::string_view utf8);

}  // namespace tandrel
