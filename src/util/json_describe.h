#pragma once
// Short names of JSON values for error texts, in the wording of the text they go into.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel::json_describe {

// How much of a long text or token an error text quotes (cut at a character boundary, "..."
// after it): a megabyte of it would make a megabyte of message.
inline constexpr std::size_t kQuotedBytes = 40;

// The word per kind of value. Booleans, strings and numbers are followed by the value itself
// (strings in JSON form, invalid UTF-8 replaced, a long one cut short); `ticks` puts booleans and numbers in backticks.
struct Wording {
  std::string_view null, boolean, string, integer, floating, array, object, binary;
  bool ticks;
};

// `Zeichenkette "abc"`, `Zahl 1.5`, `Wahrheitswert true`, `Liste`, `Objekt`, `null`...
inline constexpr Wording kGerman{"null",  "Wahrheitswert", "Zeichenkette", "Zahl", "Zahl",
                                 "Liste", "Objekt",        "Binärdaten",   false};
// `string "abc"`, "integer `5`", "floating point `1.5`", "boolean `true`", `sequence`, `map`...
inline constexpr Wording kEnglish{"null",     "boolean", "string", "integer", "floating point",
                                  "sequence", "map",     "bytes",  true};

std::string describe(const nlohmann::ordered_json& value, const Wording& wording);

}  // namespace tandrel::json_describe
