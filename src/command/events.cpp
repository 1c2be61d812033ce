#include "command/events.h"

#include <nlohmann/json.hpp>

#include "util/json_dump.h"

namespace tandrel {

void emit_event(EventSink* sink, const std::string& name, const nlohmann::ordered_json& payload) noexcept {
  if (!sink) return;
  try {
    sink->emit(name, dump_json(payload));
  } catch (...) {
  }
}

}  // namespace tandrel
