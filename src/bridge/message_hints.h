#pragma once
// Knowledge-base hints that follow the topic of the conversation ("Smart Hints v2").
#include <cstddef>
#include <string>
#include <string_view>

#include "util/shared.h"

namespace tandrel {

struct KnowledgeBase;

// A "<knowledge-hints>" block of at most min(max_hints, 3) entries not shown before in this
// topic, or the empty text (no lookup due, no connection, nothing new). Throws CommandError with
// the client's text when the query itself fails.
std::string build_message_hints(Shared<KnowledgeBase>& kb, std::string_view message, std::size_t max_hints);

}  // namespace tandrel
