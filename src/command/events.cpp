#include "command/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "util/json_dump.h"

namespace tandrel {

bool valid_event_name(std::string_view name, EventNameLetters letters) {
  if (name.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  std::int32_t i = 0, n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    bool alnum = letters == EventNameLetters::Unicode
                     ? u_isalnum(c) != 0
                     : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

void emit_event(EventSink* sink, const std::string& name, const nlohmann::ordered_json& payload) noexcept {
  if (!sink) return;
  try {
    sink->emit(name, dump_json(payload));
  } catch (...) {
  }
}

}  // namespace tandrel
