#include "store/records_json.h"

namespace tandrel::jsonread {

template <>
Session read<Session>(const Json& v) {
  return read_record<Session>(v, ArgumentRules{.named = true});
}
template <>
ChatMessage read<ChatMessage>(const Json& v) {
  return read_record<ChatMessage>(v, ArgumentRules{.named = true});
}
template <>
Project read<Project>(const Json& v) {
  return read_record<Project>(v, ArgumentRules{.array_form = true, .named = true});
}
template <>
MonitorEvent read<MonitorEvent>(const Json& v) {
  return read_record<MonitorEvent>(v, ArgumentRules{.array_form = true, .named = true});
}

}  // namespace tandrel::jsonread
