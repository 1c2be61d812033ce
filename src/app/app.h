#pragma once
namespace tandrel {
// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" where absent.
void apply_environment_rule();
// Assembles the application and runs its event loop; answers the process exit status.
int run(int argc, char** argv);
}  // namespace tandrel
