#pragma once
// The JSON forms of the memory records' own member types: the category as its name, the value
// as the JSON value its text holds. Include only from command sources: it pulls in nlohmann/json.
#include <fmt/format.h>

#include "command/args.h"
#include "command/record_json.h"
#include "command/ts_name.h"
#include "memory/memory_records.h"
#include "util/json_dump.h"

namespace tandrel {

inline void to_json(Json& j, MemoryCategory c) { j = category_name(c); }
inline void to_json(Json& j, const JsonText& v) { j = Json::parse(v.text); }

namespace jsonread {
template <>
struct Reader<MemoryCategory> {
  static MemoryCategory read(const Json& v) {
    auto name = Reader<std::string>::read(v);
    auto parsed = category_from_name(name);
    if (!parsed) {
      std::string expected;
      for (const char* n : category_names()) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", n);
      throw JsonTypeError(fmt::format("unbekannte Kategorie {}, erwartet eine von {}", dump_json(Json(name)),
                                      expected));
    }
    return *parsed;
  }
};
// Any JSON value, null included; kept compact with object members sorted by key.
template <>
struct Reader<JsonText> {
  static JsonText read(const Json& v) { return {dump_json(nlohmann::json::parse(dump_json(v)))}; }
};
}  // namespace jsonread

template <>
struct TsName<MemoryCategory> {
  static std::string get(TsTypes&) {
    std::string out;
    for (const char* n : category_names()) out += fmt::format("{}\"{}\"", out.empty() ? "" : " | ", n);
    return out;
  }
};
template <>
struct TsName<JsonText> {
  static std::string get(TsTypes&) { return "unknown"; }
};

}  // namespace tandrel
