/*
 * Turns one JSON value into a short phrase for an error text, switching on its type: a bare word
 * for null and containers, the word plus the value for scalars.
 */
#include "util/json_describe.h"

#include <nlohmann/json.hpp>

#include "util/json_dump.h"
#include "util/text.h"

namespace tandrel::json_describe {

std::string describe(const nlohmann::ordered_json& v, const Wording& w) {
  using Json = nlohmann::ordered_json;
  auto with = [&](std::string_view word, const std::string& shown) {
    std::string out(word);
    out += ' ';
    if (w.ticks) out += '`';
    out += shown;
    if (w.ticks) out += '`';
    return out;
  };
  switch (v.type()) {
    case Json::value_t::null: return std::string(w.null);
    case Json::value_t::boolean: return with(w.boolean, v.get<bool>() ? "true" : "false");
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (text.size() <= kQuotedBytes) return std::string(w.string) + " " + dump_json(v);
      // Cut before dumping, so no escape sequence is split and a huge text is never dumped whole;
      // escapes can still take the result past the limit.
      std::string shown = dump_json(Json(std::string(text::cut_utf8(text, kQuotedBytes))));
      // Goes in before the closing quote: 41 letters give 40 and the dots, all inside the quotes.
      shown.insert(shown.size() - 1, "...");
      return std::string(w.string) + " " + shown;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return with(w.integer, v.dump());
    case Json::value_t::number_float: return with(w.floating, v.dump());
    case Json::value_t::array: return std::string(w.array);
    case Json::value_t::object: return std::string(w.object);
    // Binary values, and discarded ones too.
    default: return std::string(w.binary);
  }
}

}  // namespace tandrel::json_describe
