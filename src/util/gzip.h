#pragma once
// Gzip at the fastest level: for large answers that cross a slow, chunked channel, where fewer
// bytes matter more than the best ratio.
#include <string>
#include <string_view>

namespace tandrel {

// One gzip member; throws std::runtime_error for inputs of 1 GiB or more.
std::string gzip_fast(std::string_view bytes);

}  // namespace tandrel
