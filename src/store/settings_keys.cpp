#include "store/settings_keys.h"

#include <nlohmann/json.hpp>

namespace tandrel::setting {

std::string typescript_settings_map() {
  // A JSON string is a TypeScript string literal.
  auto literal = [](std::string_view text) { return nlohmann::json(std::string(text)).dump(); };
  std::string fields, defaults;
  for (const Key* key : kAll) {
    const std::string name(key->name);
    fields += "  /** " + std::string(key->meaning) + " */\n  " + name +
              (key->fallback ? ": string;\n" : ": string | null;\n");
    defaults += "  " + name + ": " + (key->fallback ? literal(*key->fallback) : "null") + ",\n";
  }
  return "// Written by the build from the application's settings table: do not edit.\n"
         "// Per stored setting its meaning and its value while none is stored; null for one that stays\n"
         "// unset until written.\n\n"
         "export interface Settings {\n" +
         fields +
         "}\n\n"
         "export type SettingKey = keyof Settings;\n\n"
         "export const settingDefaults: Settings = {\n" +
         defaults + "};\n";
}

}  // namespace tandrel::setting
