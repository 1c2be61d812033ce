#pragma once
// Knowledge-base waits for a test that runs into them (shorter than the usual ones), and the
// usual ones again at its end.
#include "memory/kb_client.h"

namespace tandrel::test {

class ScopedKbWaits {
 public:
  explicit ScopedKbWaits(const kb::Waits& waits) { kb::set_waits(waits); }
  ~ScopedKbWaits() { kb::set_waits({}); }
  ScopedKbWaits(const ScopedKbWaits&) = delete;
  ScopedKbWaits& operator=(const ScopedKbWaits&) = delete;
};

}  // namespace tandrel::test
