#include <cstdlib>
#include <initializer_list>

#include "app/app.h"

namespace tandrel {

// Switches off WebKitGTK's DMA-BUF renderer and accelerated compositing unless the user chose
// otherwise: a value already present, even an empty one, stays.
void apply_environment_rule() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (!std::getenv(name)) ::setenv(name, "1", 0);
}

}  // namespace tandrel
