#include "util/strict_json.h"

#include <nlohmann/json.hpp>

#include "util/json_describe.h"
#include "util/json_read.h"

namespace tandrel::strict_json {

Json parse(std::string_view text, std::vector<DuplicateKey>& duplicates) {
  // nlohmann skips a leading byte order mark; in JSON text it is neither white space nor a value.
  if (text.starts_with("\xEF\xBB\xBF"))
    throw Error("syntax error at line 1, column 1: unexpected byte order mark; expected a value");
  std::vector<json_read::Duplicate> noted;
  Json root;
  try {
    root = json_read::read(text, {}, &noted);
  } catch (const json_read::Error& e) {
    throw Error(e.reason());
  }
  // The document is complete: object addresses no longer change.
  for (const auto& n : noted) {
    const Json* obj = json_read::locate(root, n.path);
    if (obj && obj->is_object()) duplicates.push_back({&obj->get_ref<const Json::object_t&>(), n.key});
  }
  return root;
}

Json parse(std::string_view text) {
  std::vector<DuplicateKey> ignored;
  return parse(text, ignored);
}

bool is_duplicate(const std::vector<DuplicateKey>& duplicates, const Json& object, std::string_view key) {
  if (!object.is_object() || duplicates.empty()) return false;
  const void* id = &object.get_ref<const Json::object_t&>();
  for (const auto& d : duplicates)
    if (d.object == id && d.key == key) return true;
  return false;
}

std::string describe(const Json& v) { return json_describe::describe(v, json_describe::kEnglish); }

}  // namespace tandrel::strict_json
