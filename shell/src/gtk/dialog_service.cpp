// The native dialog service on GTK: folder/file picker, message box and confirmation box. Every
// box is modal to its window but answered from its "response" signal, so no nested loop runs.
#include <filesystem>

#include "host.hpp"
#include "service_support.hpp"

namespace shell {

namespace {

struct BoxDone {
  UniqueFunction<void(bool)> done;
  ~BoxDone() {
    // A box destroyed without an answer (its window closed) counts as dismissed.
    if (done) done(false);
  }
};

GtkMessageType message_type(std::string_view kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct PickerCall {
  Reply reply;
  bool multiple;
};

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  void start(ServiceHost& host) override { host_ = &host; }

  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    WindowEntry* entry = host_ ? host_->window(call.window) : nullptr;
    GtkWindow* parent = entry ? entry->window : nullptr;
    std::string error;
    if (command == "message" || command == "confirm") {
      const bool confirm = command == "confirm";
      auto message = text_arg(call.args, "message", "", error);
      auto title = text_arg(call.args, "title", parent ? gtk_window_get_title(parent) : "", error);
      auto kind = text_arg(call.args, "kind", "info", error);
      if (!message || !title || !kind) {
        call.reply.reject(error);
        return true;
      }
      show_message_box(parent, *title, *message, *kind, confirm,
                       [reply = std::move(call.reply), confirm](bool ok) mutable {
                         if (confirm)
                           reply.resolve(ok);
                         else
                           reply.resolve(nullptr);
                       });
      return true;
    }
    if (command == "open") {
      open(parent, call);
      return true;
    }
    return false;
  }

 private:
  static void open(GtkWindow* parent, Invoke& call) {
    std::string error;
    auto directory = flag_arg(call.args, "directory", error);
    auto multiple = flag_arg(call.args, "multiple", error);
    auto default_path = text_arg(call.args, "defaultPath", "", error);
    auto title = text_arg(call.args, "title", "", error);
    if (!directory || !multiple || !default_path || !title) {
      call.reply.reject(error);
      return;
    }
    const auto action =
        *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* heading = !title->empty() ? title->c_str()
                          : *directory    ? "Choose a folder"
                                          : "Choose a file";
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(heading, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    *directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, *multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!default_path->empty()) {
      std::error_code ec;
      const std::filesystem::path start(*default_path);
      if (std::filesystem::is_directory(start, ec)) {
        gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
      } else if (std::filesystem::is_directory(start.parent_path(), ec)) {
        // A folder that does not exist yet: start in its parent, the nearest place that does.
        gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
      }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_object_set_data_full(G_OBJECT(dialog), "shell-call",
                           new PickerCall{std::move(call.reply), *multiple},
                           [](gpointer d) { delete static_cast<PickerCall*>(d); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* pick =
                           static_cast<PickerCall*>(g_object_get_data(G_OBJECT(d), "shell-call"));
                       Json answer = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         Json paths = Json::array();
                         for (GSList* n = names; n; n = n->next) {
                           paths.push_back(static_cast<const char*>(n->data));
                         }
                         g_slist_free_full(names, g_free);
                         if (pick->multiple)
                           answer = std::move(paths);
                         else if (!paths.empty())
                           answer = paths.front();
                       }
                       pick->reply.resolve(answer);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
  }

  ServiceHost* host_ = nullptr;
};

}  // namespace

void show_message_box(GtkWindow* parent, const std::string& title, const std::string& message,
                      std::string_view kind, bool confirm,
                      UniqueFunction<void(bool)> done) {
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), message_type(kind),
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  g_object_set_data_full(G_OBJECT(box), "shell-done", new BoxDone{std::move(done)},
                         [](gpointer d) { delete static_cast<BoxDone*>(d); });
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     auto* box_done =
                         static_cast<BoxDone*>(g_object_get_data(G_OBJECT(d), "shell-done"));
                     if (auto done = std::exchange(box_done->done, nullptr)) {
                       done(response == GTK_RESPONSE_OK);
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(box);
}

std::unique_ptr<Service> dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace shell
