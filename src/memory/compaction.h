#pragma once
// What the marker-word rules find in a conversation before it is compacted.
#include <string_view>

#include "memory/context_store.h"

namespace tandrel {

// Adds what one message text yields to the archive's lists: decisions, open questions
// ("TODO"/"FIXME") and mentioned file paths (no path twice across calls).
void scan_message_text(std::string_view text, CompactingArchive& into);

}  // namespace tandrel
