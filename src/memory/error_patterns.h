#pragma once
// Recurring tool errors kept as "fehler" entries of the knowledge base.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/shared.h"

namespace tandrel {

struct KnowledgeBase;

struct ErrorPatternTexts {
  std::string title;
  std::string content;
  std::string tags;
};

// Title, content and tags of a new pattern entry.
ErrorPatternTexts error_pattern_texts(const std::string& error_hash, const std::string& error_message,
                                      const std::string& tool, std::int32_t occurrence_count);

// `s` with the LIKE wildcards "%" and "_" and the escape character "!" escaped by "!".
std::string escape_like(std::string_view s);

// Appends an occurrence note to the active pattern that carries `error_hash` as one of its tags,
// or stores a new pattern; answers the entry's id.
std::int64_t auto_save_error_pattern(Shared<KnowledgeBase>& kb, const std::string& error_hash,
                                     const std::string& error_message, const std::string& tool,
                                     std::int32_t occurrence_count);

}  // namespace tandrel
