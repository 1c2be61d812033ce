// "plugin:dialog|open": the native file or folder chooser, answered when the user is done.
#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"
#include "util/json_dump.h"

namespace tandrel {

namespace {

struct ChooserState {
  std::shared_ptr<shell::PendingReply> reply;
  bool multiple = false;
  bool answered = false;
};

void answer(ChooserState* state, GtkFileChooser* chooser, bool accepted) {
  if (state->answered) return;
  state->answered = true;
  if (!accepted || !chooser) {
    state->reply->resolve("null");
    return;
  }
  nlohmann::json result = state->multiple ? nlohmann::json::array() : nlohmann::json();
  g_autoptr(GSList) files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) {
    g_autofree char* name = static_cast<char*>(f->data);
    std::string path = name;
    if (state->multiple)
      result.push_back(path);
    else if (result.is_null())
      result = path;
  }
  state->reply->resolve(dump_json(result));
}

}  // namespace

void shell::Core::open_file_dialog(shell::Window& w, bool directory, bool multiple, std::optional<std::string> title,
                                   std::optional<std::string> default_path,
                                   std::shared_ptr<shell::PendingReply> reply) {
  GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string heading = title ? *title : (directory ? "Ordner wählen" : "Datei öffnen");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(heading.c_str(), GTK_WINDOW(w.window), action, "_Abbrechen", GTK_RESPONSE_CANCEL,
                                  directory ? "_Auswählen" : "_Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (default_path && !default_path->empty()) {
    if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
    else if (g_file_test(default_path->c_str(), G_FILE_TEST_EXISTS))
      gtk_file_chooser_set_filename(chooser, default_path->c_str());
  }

  auto* state = new ChooserState{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     answer(static_cast<ChooserState*>(p), GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<ChooserState*>(p);
                     answer(s, nullptr, false);
                     delete s;
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace tandrel
