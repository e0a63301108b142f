/*
 * Asks for a password on the GTK UI thread for a thread that must wait for it. The returned
 * callable makes a shared Question, hands show_dialog to the default main context and sleeps on
 * the Question's condition variable. The dialog answers through its response handler (the text on
 * OK, none otherwise) or, failing that, its destroy handler. Only the first answer counts. The
 * waiter and the dialog each hold the Question through a shared_ptr, so it outlives whichever side
 * ends first.
 */
#include "update/password_dialog.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quillbin {

namespace {

// One question, shared by the waiting thread and the dialog: whichever lives longer frees it.
struct Question {
  // Called only in show_dialog, on the UI thread.
  std::function<GtkWindow*()> parent;
  std::mutex mutex;
  std::condition_variable answered_cv;
  // Read by the waiter under the mutex; password means nothing until this is set.
  bool answered = false;
  std::optional<Secret> password;

  // The first answer counts: the dialog's destruction after a response adds nothing.
  void answer(std::optional<Secret> given) {
    std::lock_guard lock(mutex);
    if (answered) return;
    password = std::move(given);
    answered = true;
    answered_cv.notify_all();
  }
};

struct Dialog {
  std::shared_ptr<Question> question;
  GtkEntry* entry;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* d = static_cast<Dialog*>(data);
  // Any response but OK answers none; that includes Cancel and closing the window.
  if (response == GTK_RESPONSE_OK) {
    d->question->answer(Secret(gtk_entry_get_text(d->entry)));
  } else {
    d->question->answer(std::nullopt);
  }
  // GTK's entry buffer overwrites the text it lets go of.
  gtk_entry_set_text(d->entry, "");
  // This fires on_destroy, whose later answer is ignored because the question is already answered.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<Dialog*>(data)->question->answer(std::nullopt);
}

gboolean show_dialog(gpointer data) {
  // A heap copy of the shared_ptr, freed by the invoke's destroy notify; the Dialog takes its own
  // copy below.
  auto& question = *static_cast<std::shared_ptr<Question>*>(data);
  GtkWindow* parent = question->parent ? question->parent() : nullptr;
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(std::string(kPasswordTitle).c_str(), parent,
                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 6);

  GtkWidget* label = gtk_label_new(std::string(kPasswordText).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // The length limit counts characters, and a UTF-8 character takes at most four bytes, so the
  // text fits within Secret's byte cap.
  gtk_entry_set_max_length(GTK_ENTRY(entry), Secret::kMaxBytes / 4);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

  // Freed by the destroy handler's notify, so it lives exactly as long as the dialog.
  auto* d = new Dialog{question, GTK_ENTRY(entry)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), d);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(on_destroy), d,
      [](gpointer data, GClosure*) { delete static_cast<Dialog*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);
  // The dialog is shown once per question.
  return G_SOURCE_REMOVE;
}

}  // namespace

PasswordQuestion password_dialog(std::function<GtkWindow*()> parent) {
  return [parent = std::move(parent)]() -> std::optional<Secret> {
    // On the UI thread itself the wait would stop the very loop that shows the dialog.
    if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    auto question = std::make_shared<Question>();
    question->parent = parent;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT, show_dialog, new std::shared_ptr<Question>(question),
        [](gpointer data) { delete static_cast<std::shared_ptr<Question>*>(data); });
    std::unique_lock lock(question->mutex);
    // The predicate covers spurious wakeups; the wait ends only when on_response or on_destroy has
    // answered.
    question->answered_cv.wait(lock, [&] { return question->answered; });
    return std::move(question->password);
  };
}

}  // namespace quillbin
