#pragma once
// The store's records in JSON. Include only from command sources: it pulls in nlohmann/json.
//
// Writing is the described form (command/record_json.h). Reading follows the field rules of
// command arguments, with the store's own shape rules:
//   Session, ChatMessage: an object only; keys in any order, unknown keys ignored.
//   Project, MonitorEvent: an object, or an array of all field values in declaration order.
// Any other value is refused as "erwartet struct <Name>". A missing required field or a value of
// the wrong type throws JsonTypeError, which the dispatcher turns into its invalid-argument error
// before the command does any work.
#include "command/args.h"
#include "command/record_json.h"
#include "store/records.h"

namespace tandrel::jsonread {

template <>
Session read<Session>(const Json& v);
template <>
ChatMessage read<ChatMessage>(const Json& v);
template <>
Project read<Project>(const Json& v);
template <>
MonitorEvent read<MonitorEvent>(const Json& v);

}  // namespace tandrel::jsonread
