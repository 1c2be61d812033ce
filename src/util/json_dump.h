#pragma once
// Compact JSON text, with invalid UTF-8 replaced (U+FFFD) instead of throwing: the one way the
// application writes JSON for the page, events, the daemon and stored values.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tandrel {

std::string dump_json(const nlohmann::ordered_json& value);
std::string dump_json(const nlohmann::json& value);

}  // namespace tandrel
