#pragma once
// Where commands and background tasks send their named events. The shell delivers them to the
// windows on the GTK main thread; tests record them.
#include <string>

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

}  // namespace tandrel
