#pragma once
// Where commands and background tasks send their named events. The shell delivers them to the
// windows on the GTK main thread; tests record them. Events are sent through the event table
// (command/emit.h), never by a name of one's own.
#include <string>
#include <string_view>

namespace tandrel {

class EventSink;

namespace event_detail {
// The one way into a sink. A delivery that fails never changes the outcome of the command or
// task that sent it: failures are swallowed.
void deliver(EventSink* sink, const std::string& name, std::string payload_json) noexcept;
}  // namespace event_detail

class EventSink {
 public:
  virtual ~EventSink() = default;

 protected:
  // Thread-safe. `payload_json` is the JSON text of the payload ("null" for none).
  virtual void emit(const std::string& event, std::string payload_json) = 0;
  friend void event_detail::deliver(EventSink*, const std::string&, std::string) noexcept;
};

// Drops every event (for runs without windows).
class NullEventSink final : public EventSink {
 protected:
  void emit(const std::string&, std::string) override {}
};

// Which letters and digits an event name may hold besides "-", "/", ":" and "_". Names a page
// gives (listen, emit) are ASCII; names the daemon sends through the bridge may use any Unicode
// letter or digit, as they always could.
enum class EventNameLetters { Ascii, Unicode };

// The event-name rule: not empty, valid UTF-8, only letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name, EventNameLetters letters);

// The road for names the bridge daemon chooses: the event goes to the pages under the daemon's
// own name, with its payload text as it came, when the name keeps the event-name rule.
void pass_on_daemon_event(EventSink* sink, std::string_view name, std::string payload_json) noexcept;

}  // namespace tandrel
