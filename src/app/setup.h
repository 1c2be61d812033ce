#pragma once
// The one-time start-up work inside the running event loop.
#include <optional>
#include <string>

namespace tandrel {

struct AppContext;
class Shell;

// Answers an error text when start-up must stop (the shell writes it to stderr and exits).
std::optional<std::string> setup_app(AppContext& app, Shell& shell);

// Opens "tandrel.db" in the application data folder (app.paths.data_dir); throws
// std::runtime_error with the start-up message and cause.
void open_database(AppContext& app);
// Loads the stored permanent permissions into the guard rails; an unreadable row is skipped
// with a warning, a failing statement loads nothing.
void load_permanent_permissions(AppContext& app);
// Decides a web-view permission request of the main window.
bool decide_permission_request(int kind, bool own_page);

}  // namespace tandrel
