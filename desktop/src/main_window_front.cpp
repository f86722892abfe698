/*
 * Brings the main window forward and closes the recorder pill, which happens even when no main
 * window is found.
 */
#include "main_window_front.h"

namespace tolm::main_window {

void close_pill(platform::App& app) {
    if (auto pill = app.window(kRecorderLabel)) pill->close();
}

void show_main_window(platform::App& app) {
    if (auto main = app.window(kMainLabel)) {
        main->unminimize();
        main->show();
        main->set_focus();
    }
    close_pill(app);
}

}  // namespace tolm::main_window
