#pragma once
// Random bytes from the kernel's secure source, for names and ids nobody may guess or repeat.
#include <cstddef>

namespace tandrel {

// Fills `size` bytes at `out`. Throws std::system_error when the kernel gives none.
void fill_random(void* out, std::size_t size);

}  // namespace tandrel
