#pragma once
// Reading the store's records from command arguments (and from JSON texts other subsystems hold).
// Include only from command sources: it pulls in nlohmann/json through core/args.h.
//
//   Session, ChatMessage: an object only; keys in any order, unknown keys ignored.
//   Project, MonitorEvent: an object, or an array of all field values in declaration order.
// A missing required field or a value of the wrong type throws JsonTypeError, which the
// dispatcher turns into its invalid-argument error before the command does any work.
#include "command/args.h"
#include "store/records.h"

namespace tandrel::jsonread {

template <>
struct Reader<Session> {
  static Session read(const Json& v);
};
template <>
struct Reader<ChatMessage> {
  static ChatMessage read(const Json& v);
};
template <>
struct Reader<Project> {
  static Project read(const Json& v);
};
template <>
struct Reader<MonitorEvent> {
  static MonitorEvent read(const Json& v);
};

}  // namespace tandrel::jsonread
