#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/webview.h"
#include "xvfb_support.h"

namespace {

bool gtk_ready() {
    static bool ready = tolm::test::Xvfb::use() && gtk_init_check(nullptr, nullptr);
    return ready;
}

// This process's resident shared memory, in KB.
long shared_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "RssShmem:") {
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        while (g_main_context_iteration(nullptr, false)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// A window that draws a page's worth of pixels leaves the X server's shared
// memory behind after its frames; once idle it is given back, and the next
// frame still draws.
TEST(DrawingMemory, IdleFramesAreGivenBackAndDrawingGoesOn) {
    if (!gtk_ready()) GTEST_SKIP() << "no X server for GTK";
    constexpr int kWidth = 1200, kHeight = 800;
    cairo_surface_t* page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    {
        cairo_t* cr = cairo_create(page);
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    int frames = 0;
    struct Draw {
        cairo_surface_t* page;
        int* frames;
    } draw{page, &frames};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, Draw* d) -> gboolean {
                         cairo_set_source_surface(cr, d->page, 0, 0);
                         cairo_paint(cr);
                         ++*d->frames;
                         return TRUE;
                     }),
                     &draw);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
    // A burst of full-window frames, as a page's first seconds bring.
    for (int i = 0; i < 4; ++i) {
        gtk_widget_queue_draw(area);
        while (g_main_context_iteration(nullptr, false)) {
        }
    }
    settle();
    const long held = shared_kb();
    if (held < 2000) {
        gtk_widget_destroy(window);
        cairo_surface_destroy(page);
        GTEST_SKIP() << "this X server draws without shared memory (" << held << " KB)";
    }

    tolm::platform::release_idle_drawing_memory();
    const long after = shared_kb();
    EXPECT_LT(after, held - 2000) << "held " << held << " KB";

    const int before = frames;
    gtk_widget_queue_draw(area);
    settle();
    EXPECT_GT(frames, before);
    // Twice in a row, or with nothing to give back, is harmless.
    tolm::platform::release_idle_drawing_memory();
    tolm::platform::release_idle_drawing_memory();

    gtk_widget_destroy(window);
    cairo_surface_destroy(page);
}
