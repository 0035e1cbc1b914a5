// The password dialog sudo runs (SUDO_ASKPASS) when the installer copies with administrator
// rights: shows the installer's prompt, hands the password to sudo on standard output and keeps
// it nowhere else. Exits 1 when the user cancels.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "emulation/shell_statement.hpp"
#include "platform/block_file.hpp"

namespace {

constexpr const char* kDefaultPrompt = "An application wants to make changes.";

bool write_text(std::string_view text) {
  return platform::write_all(STDOUT_FILENO,
                             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
      .has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: no display is available.\n",
                 std::string(emulation::kAskpassUnavailable).c_str());
    return 1;
  }
  const char* prompt = std::getenv(emulation::kAskpassPromptVariable);
  if (!prompt || !*prompt) prompt = kDefaultPrompt;

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", prompt);
  gtk_window_set_title(GTK_WINDOW(dialog), "Administrator password");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "Enter an administrator's password to allow this.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Password");
  gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry,
                   FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);

  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  bool sent = false;
  if (response == GTK_RESPONSE_OK) {
    // Written straight from the entry's own buffer; the entry then wipes it.
    const char* password = gtk_entry_get_text(GTK_ENTRY(entry));
    sent = write_text(password) && write_text("\n");
    gtk_entry_set_text(GTK_ENTRY(entry), "");
  }
  gtk_widget_destroy(dialog);
  return sent ? 0 : 1;
}
