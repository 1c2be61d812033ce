#pragma once
// The one-time start-up work inside the running event loop.
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

struct AppContext;
class Shell;
class DatabaseOpening;

// Starts opening "tandrel.db" (folder, file, pragmas, schema) on a thread of its own, so that it
// runs while the shell starts GTK and builds its windows instead of inside the setup step,
// which blocks the main loop and with it the page's first requests. Nothing when no data folder
// is known. The setup step takes the outcome where it would open the file itself.
std::shared_ptr<DatabaseOpening> begin_opening_database(const AppContext& app);

// Answers an error text when start-up must stop (the shell writes it to stderr and exits).
std::optional<std::string> setup_app(AppContext& app, Shell& shell, DatabaseOpening* early = nullptr);

// Opens "tandrel.db" in the application data folder (app.paths.data_dir), or takes the outcome of
// `early` when it opened that file; throws std::runtime_error with the start-up message and cause.
void open_database(AppContext& app, DatabaseOpening* early = nullptr);
// Loads the stored permanent permissions into the guard rails; an unreadable row is skipped
// with a warning, a failing statement loads nothing.
void load_permanent_permissions(AppContext& app);
// Decides a web-view permission request of the main window.
bool decide_permission_request(int kind, bool own_page);

}  // namespace tandrel
