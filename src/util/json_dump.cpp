/*
 * Serializes either nlohmann type on one line (indent -1), leaving valid non-ASCII unescaped;
 * ordered_json keeps insertion order, json sorts keys.
 */
#include "util/json_dump.h"

#include <nlohmann/json.hpp>

namespace tandrel {

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tandrel
