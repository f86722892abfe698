/*
 * Runs a GTK file dialog on the main loop while the calling thread sleeps on a shared answer.
 * pick_file posts show to that loop, the response handler settles the answer, and the waiter wakes
 * with a path or none. Both sides hold the answer by shared_ptr, so it outlives a waiter that
 * gives up early. A call from the main thread would block the very loop that has to answer.
 */
#include "platform/dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/gobject_holder.h"
#include "platform/web_internal.h"

namespace tolm::platform::dialog {

namespace {

constexpr const char* kNoLoop = "The file dialog could not open: the window system is not running.";

struct Answer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::filesystem::path> chosen;

    // The path and the flag change under one lock, so a waiter that sees done also sees the final
    // path.
    void settle(std::optional<std::filesystem::path> path) {
        std::lock_guard lock(m);
        chosen = std::move(path);
        done = true;
        cv.notify_all();
    }
};

struct Pending {
    std::shared_ptr<Answer> answer;
};

// Takes back the Pending that show allocated for the signal. Destroying the dialog here keeps this
// to one response, since a second would free the same data again.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // The reference show() left to the dialog, dropped once it is destroyed.
    auto own = gobj::adopt(dialog);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (auto file = gobj::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
            // g_file_get_path is null for what is no local file.
            if (gobj::Text path{g_file_get_path(file.get())})
                chosen = std::filesystem::path(path.get());
        }
    }
    pending->answer->settle(std::move(chosen));
    gtk_native_dialog_destroy(dialog);
}

void show(App& app, const OpenFile& spec, std::shared_ptr<Answer> answer) {
    GtkWindow* parent = nullptr;
    // An unknown label or a closed window leaves parent null, and the dialog then opens unowned
    // and not modal.
    if (spec.parent_label) {
        auto win = std::dynamic_pointer_cast<web::WebWindow>(app.window(*spec.parent_label));
        if (win && win->alive()) parent = GTK_WINDOW(win->gtk_);
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, any_case_pattern(spec.extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Letters become two-case sets and other characters pass through unchanged: "7z" gives "*.7[zZ]".
std::string any_case_pattern(const std::string& extension) {
    std::string out = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::expected<std::optional<std::filesystem::path>, std::string> pick_file(App& app,
                                                                           const OpenFile& spec) {
    auto answer = std::make_shared<Answer>();
    if (!app.post_main([&app, spec, answer] { show(app, spec, answer); }))
        return std::unexpected(std::string(kNoLoop));
    std::unique_lock lock(answer->m);
    // The member may take as long as they like; only a main loop that ended
    // with the dialog open ends the wait without an answer.
    while (
        !answer->cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return answer->done; })) {
        // Unlocked while probing the loop, so that settle can take the mutex meanwhile.
        lock.unlock();
        const bool alive = app.post_main([] {});
        lock.lock();
        // done is read again because the answer may have arrived while unlocked; a settled choice
        // wins over a loop that has since ended.
        if (!alive && !answer->done) return std::unexpected(std::string(kNoLoop));
    }
    return std::move(answer->chosen);
}

}  // namespace tolm::platform::dialog
