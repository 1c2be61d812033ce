#include "util/strict_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "util/json_describe.h"

namespace tandrel::strict_json {
namespace {

// Sorted by object, then key, so that is_duplicate can search: a document may list many.
bool before(const DuplicateKey& a, const DuplicateKey& b) {
  return std::less<const void*>{}(a.object, b.object) || (a.object == b.object && a.key < b.key);
}

}  // namespace

Json parse(std::string_view text, std::vector<DuplicateKey>& duplicates) {
  Json root;
  try {
    root = json_read::read(text, {}, &duplicates);
  } catch (const json_read::Error& e) {
    throw Error(e.reason());
  }
  std::sort(duplicates.begin(), duplicates.end(), before);
  return root;
}

Json parse(std::string_view text) {
  std::vector<DuplicateKey> ignored;
  return parse(text, ignored);
}

bool is_duplicate(const std::vector<DuplicateKey>& duplicates, const Json& object, std::string_view key) {
  const void* id = json_read::identity(object);
  return id && std::binary_search(duplicates.begin(), duplicates.end(), DuplicateKey{id, std::string(key), {}}, before);
}

std::string describe(const Json& v) { return json_describe::describe(v, json_describe::kEnglish); }

}  // namespace tandrel::strict_json
