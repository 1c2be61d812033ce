#pragma once
// The windows the backend opens in code: the presentation ("Schulungsmodus") and the detached chat.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <type_traits>

#include "command/record.h"

namespace tandrel {

struct Slide {
  std::string type;
  std::string content;
  std::optional<std::string> language;
  std::optional<std::string> title;
};

constexpr auto describe(std::type_identity<Slide>) {
  return record<Slide>("Slide", field("type", &Slide::type), field("content", &Slide::content),
                       field("language", &Slide::language), field("title", &Slide::title));
}

// The event payload: absent optional keys are left out rather than written as null.
void to_json(nlohmann::ordered_json& j, const Slide& slide);

}  // namespace tandrel
