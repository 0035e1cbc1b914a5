// Native boxes and the folder/file picker on GTK. Every box is modal to its window but answered
// from its "response" signal, so no nested loop runs.
#include "backend_gtk.hpp"

namespace shell {

namespace {

// The answer of one box; a box destroyed without an answer (its window closed) counts as
// dismissed.
template <class Answer>
struct Pending {
  UniqueFunction<void(Answer)> done;
  Answer dismissed;
  ~Pending() {
    if (done) done(std::move(dismissed));
  }
  void answer(Answer a) {
    if (auto d = std::exchange(done, nullptr)) d(std::move(a));
  }
};

template <class Answer>
Pending<Answer>* attach(GtkWidget* dialog, UniqueFunction<void(Answer)> done, Answer dismissed) {
  auto* pending = new Pending<Answer>{std::move(done), std::move(dismissed)};
  g_object_set_data_full(G_OBJECT(dialog), "shell-pending", pending,
                         [](gpointer d) { delete static_cast<Pending<Answer>*>(d); });
  return pending;
}

template <class Answer>
Pending<Answer>* pending_of(GtkDialog* dialog) {
  return static_cast<Pending<Answer>*>(g_object_get_data(G_OBJECT(dialog), "shell-pending"));
}

GtkMessageType message_type(std::string_view kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

using Paths = std::optional<std::vector<std::string>>;

}  // namespace

void GtkBackend::message_box(std::optional<WindowId> parent, const std::string& title,
                             const std::string& message, std::string_view kind, bool confirm,
                             const BoxButtons& buttons, UniqueFunction<void(bool)> done) {
  GtkWidget* box = gtk_message_dialog_new(
      parent_of(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(kind), GTK_BUTTONS_NONE, "%s", message.c_str());
  // Labels as given: no mnemonic underscores read out of a verb.
  auto add = [box](const std::string& label, GtkResponseType response) {
    gtk_button_set_use_underline(
        GTK_BUTTON(gtk_dialog_add_button(GTK_DIALOG(box), label.c_str(), response)), FALSE);
  };
  if (confirm) add(buttons.cancel, GTK_RESPONSE_CANCEL);
  add(buttons.ok, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(
      GTK_DIALOG(box), buttons.cancel_is_default ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  attach<bool>(box, std::move(done), false);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     pending_of<bool>(d)->answer(response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(box);
  // The keys go to the box, so that Return answers it (without a window manager too).
  gtk_window_present(GTK_WINDOW(box));
}

void GtkBackend::pick(std::optional<WindowId> parent, const PickerOptions& options,
                      UniqueFunction<void(Paths)> done) {
  const auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* heading = !options.title.empty() ? options.title.c_str()
                        : options.directory    ? "Choose a folder"
                                               : "Choose a file";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      heading, parent_of(parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
      options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.start_folder.empty())
    gtk_file_chooser_set_current_folder(chooser, options.start_folder.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  attach<Paths>(dialog, std::move(done), std::nullopt);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     Paths paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next)
                         paths->push_back(static_cast<const char*>(n->data));
                       g_slist_free_full(names, g_free);
                     }
                     pending_of<Paths>(d)->answer(std::move(paths));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

}  // namespace shell
