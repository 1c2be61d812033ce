#pragma once
// Base64 (standard alphabet, with padding).
#include <string>
#include <string_view>

namespace tandrel {

std::string base64(std::string_view bytes);
// Strict decoding: only the alphabet, padding exactly as needed, no unused bits set. Throws
// std::runtime_error naming what is wrong.
std::string decode_base64_strict(std::string_view text);

}  // namespace tandrel
