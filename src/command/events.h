#pragma once
// Where commands and background tasks send their named events. The shell delivers them to the
// windows on the GTK main thread; tests record them.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace tandrel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Thread-safe. `payload_json` is the JSON text of the payload ("null" for none).
  virtual void emit(const std::string& event, std::string payload_json) = 0;
};

// Drops every event (for runs without windows).
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, std::string) override {}
};

// Which letters and digits an event name may hold besides "-", "/", ":" and "_". Names a page
// gives (listen, emit) are ASCII; names the daemon sends through the bridge may use any Unicode
// letter or digit, as they always could.
enum class EventNameLetters { Ascii, Unicode };

// The event-name rule: not empty, valid UTF-8, only letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name, EventNameLetters letters);

// Sends `payload` as event `name`, if there is a sink. An event that cannot be delivered never
// changes the outcome of the command or task that sent it: failures are swallowed.
void emit_event(EventSink* sink, const std::string& name, const nlohmann::ordered_json& payload) noexcept;

}  // namespace tandrel
