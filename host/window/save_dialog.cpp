/*
 * Shows the native save dialog without blocking and reports the result through a callback. The
 * pending state belongs to the dialog's response signal from the moment it is shown until the
 * handler takes it back, and a cancelled dialog reports no path.
 */
#include "host/window/save_dialog.hpp"

#include <memory>

namespace veltra::host {

namespace {

struct PendingSave {
    GtkFileChooserNative* dialog = nullptr;
    std::function<void(std::optional<std::filesystem::path>)> chosen;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    std::optional<std::filesystem::path> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // GTK returns a newly allocated string, or null when the choice has no local path; null is
        // reported like a cancel.
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); chosen != nullptr) {
            path = std::filesystem::path(chosen);
            g_free(chosen);
        }
    }
    // The path is already copied out, so the dialog can be released before the callback runs.
    g_object_unref(pending->dialog);
    pending->chosen(std::move(path));
}

}  // namespace

void SaveDialog::choose(const std::string& suggestedName,
                        std::function<void(std::optional<std::filesystem::path>)> chosen) {
    auto pending = std::make_unique<PendingSave>();
    pending->chosen = std::move(chosen);
    pending->dialog = gtk_file_chooser_native_new("Save as…", parent_ ? parent_() : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::filesystem::path start = saveDialogStartFolder(
        downloads == nullptr ? std::nullopt : std::optional<std::filesystem::path>(downloads),
        g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    g_signal_connect(pending->dialog, "response", G_CALLBACK(onResponse), pending.get());
    // Copied out first, because release() leaves `pending` null while the dialog still has to be
    // shown.
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->dialog);
    pending.release();
    gtk_native_dialog_show(dialog);
}

}  // namespace veltra::host
