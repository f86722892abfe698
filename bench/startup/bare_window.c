/* The peer of the start-up benchmark: the least a WebKitGTK program does to
 * show one local page in a window of the main window's size. It prints the
 * same ready line as tolm-desktop when the page reaches DOMContentLoaded. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* Loads the page named on the command line and stamps each start-up milestone on stderr. The
   script main installs posts a message that triggers on_ready, while on_load reports the load
   states. startup.cpp reads these lines through a pipe and searches for fixed phrases, so their
   wording must match on both sides. */
static void on_ready(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
    (void)m;
    (void)r;
    (void)d;
    /* GLib's monotonic time is in microseconds, so 5123456 prints as 5123.456 ms, the unit and
       clock from which startup.cpp subtracts its launch time. */
    fprintf(stderr, "[bare] page ready: main at %.3f ms\n", (double)g_get_monotonic_time() / 1000.0);
}

static void on_load(WebKitWebView *v, WebKitLoadEvent e, gpointer d) {
    (void)v;
    (void)d;
    /* Indexed by WebKitLoadEvent, so the order must follow the enum: 0 is started, 3 is finished. */
    static const char *names[] = {"started", "redirected", "committed", "finished"};
    fprintf(stderr, "[bare] start-up: main load %s at %.3f ms\n", names[e],
            (double)g_get_monotonic_time() / 1000.0);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
        return 2;
    }
    fprintf(stderr, "[bare] start-up: main at %.3f ms\n", (double)g_get_monotonic_time() / 1000.0);
    gtk_init(&argc, &argv);
    fprintf(stderr, "[bare] start-up: gtk ready at %.3f ms\n", (double)g_get_monotonic_time() / 1000.0);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1360, 860);
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "ready");
    /* The signal detail "ready" must equal the handler name registered above and the one the
       script posts to. */
    g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    /* Injected at document start so the listener exists before DOMContentLoaded fires. */
    WebKitUserScript *s = webkit_user_script_new(
        "document.addEventListener('DOMContentLoaded', function () {"
        " window.webkit.messageHandlers.ready.postMessage(1); });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(ucm, s);
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* Needs an absolute path; g_filename_to_uri returns NULL for a relative one. */
    gchar *uri = g_filename_to_uri(argv[1], NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(win);
    fprintf(stderr, "[bare] start-up: window shown at %.3f ms\n",
            (double)g_get_monotonic_time() / 1000.0);
    gtk_main();
    return 0;
}
