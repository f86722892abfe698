/* Stand-ins for the desktop's tray host and notification service on a
 * test's private session bus. Every call is appended to the log file named
 * by the first argument as one JSON line:
 *   {"call":"RegisterStatusNotifierItem","sender":":1.5","service":"/path"}
 *   {"call":"Notify","summary":"...","body":"..."}
 */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* main picks the interfaces by position, the watcher as 0 and the notifications as 1, so their
   order matters. GDBus checks incoming calls against these signatures before it calls on_call,
   which therefore unpacks arguments without testing their types. */
static const char* kXml =
    "<node>"
    " <interface name='org.kde.StatusNotifierWatcher'>"
    "  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "  <property name='ProtocolVersion' type='i' access='read'/>"
    "  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierHostRegistered'/>"
    " </interface>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "  <method name='Notify'>"
    "   <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "   <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "   <arg type='u' direction='out'/>"
    "  </method>"
    "  <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "  <method name='GetServerInformation'>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  </method>"
    " </interface>"
    "</node>";

static FILE* g_out;
/* Sender and service joined, one string per registered item, owned by the array and handed out by
   on_get. Entries are never removed. */
static GPtrArray* g_items;
/* Starts at 1 because the notification protocol does not allow 0 as an id. */
static guint g_next_id = 1;

/* Writes one JSON object per line. A NULL key leaves out its pair, but a key that is given needs a
   value that is not NULL. Only values are escaped; `call` and the keys go in as they are, so they
   must be plain names. */
static void log_line(const char* call, const char* k1, const char* v1, const char* k2, const char* v2) {
    GString* s = g_string_new("{\"call\":\"");
    g_string_append(s, call);
    g_string_append(s, "\"");
    const char* keys[] = {k1, k2};
    const char* vals[] = {v1, v2};
    for (int i = 0; i < 2; i++) {
        if (keys[i] == NULL) continue;
        g_string_append_printf(s, ",\"%s\":\"", keys[i]);
        for (const char* p = vals[i]; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (c == '"' || c == '\\') g_string_append_printf(s, "\\%c", c);
            else if (c < 0x20) g_string_append_printf(s, "\\u%04x", c);
            else g_string_append_c(s, (char)c);
        }
        g_string_append_c(s, '"');
    }
    g_string_append(s, "}\n");
    fputs(s->str, g_out);
    /* The program keeps running while its log is read, so each line has to leave the buffer at
       once. */
    fflush(g_out);
    g_string_free(s, TRUE);
}

/* Serves both objects, telling them apart by interface name. Each path answers `inv` once: a
   caller left without an answer would wait until its timeout, and answering gives up ownership of
   `inv`. */
static void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    (void)path;
    (void)data;
    if (strcmp(iface, "org.kde.StatusNotifierWatcher") == 0) {
        const gchar* service = NULL;
        /* Both watcher methods take a single string, so it can be unpacked before the method is
           known. "&s" borrows from `params`, hence no g_free. */
        g_variant_get(params, "(&s)", &service);
        if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
            /* Sender ":1.5" with service "/path" is kept as ":1.5/path". A host registration skips
               this block and just gets the empty reply. */
            g_ptr_array_add(g_items, g_strdup_printf("%s%s", sender, service));
            log_line(method, "sender", sender, "service", service);
            /* The NULL destination broadcasts the signal to whoever listens. */
            g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", service), NULL);
        }
        g_dbus_method_invocation_return_value(inv, NULL);
        return;
    }
    if (strcmp(method, "GetCapabilities") == 0) {
        const gchar* caps[] = {"body", NULL};
        /* "^as" builds the string array from a C array, which must end in NULL. */
        g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (strcmp(method, "Notify") == 0) {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        /* The indices follow the argument order of Notify in kXml; 3 and 4 are the texts that get
           logged. The strings are borrowed from `params` again. */
        g_variant_get_child(params, 0, "&s", &app);
        g_variant_get_child(params, 1, "u", &replaces);
        g_variant_get_child(params, 2, "&s", &icon);
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        log_line("Notify", "summary", summary, "body", body);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", g_next_id++));
    } else if (strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "tolm", "1", "1.2"));
    } else {
        /* CloseNotification ends up here; it has no out arguments, so an empty reply fits. */
        g_dbus_method_invocation_return_value(inv, NULL);
    }
}

/* Asked only for properties declared in kXml, all of them the watcher's, so whatever is not
   matched by name is the item list. The values are returned floating and GDBus takes them over. */
static GVariant* on_get(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* prop, GError** error, gpointer data) {
    (void)conn; (void)sender; (void)path; (void)iface; (void)error; (void)data;
    if (strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    /* Giving the type up front lets the list be built even when no item has registered yet. */
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < g_items->len; i++) g_variant_builder_add(&b, "s", g_ptr_array_index(g_items, i));
    return g_variant_builder_end(&b);
}

/* Returns 2 without a log file argument and 1 when the log, the bus connection or a name request
   fails. */
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    /* Append mode keeps the lines already in the file. */
    g_out = fopen(argv[1], "a");
    if (g_out == NULL) return 1;
    g_items = g_ptr_array_new_with_free_func(g_free);
    GError* error = NULL;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (conn == NULL) return 1;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
    /* No setter is needed, since the properties are all declared read-only. */
    static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
    /* The objects are registered before the names are requested, so a client that finds a name
       also finds the object behind it. */
    g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[1], &vtable, NULL,
                                      NULL, NULL);
    const char* names[] = {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"};
    for (int i = 0; i < 2; i++) {
        /* The synchronous call waits for the bus to answer, so both requests are settled before
           "ready" is logged. */
        GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", names[i], 4u), NULL, 0, -1, NULL, &error);
        if (r == NULL) return 1;
        g_variant_unref(r);
    }
    /* Gives {"call":"ready"}, which a test can wait for before it starts the program that uses
       these services. */
    log_line("ready", NULL, NULL, NULL, NULL);
    /* Calls and property reads are dispatched from this loop, on the same thread, so the globals
       need no lock. Nothing here quits it; the process runs until it is ended from outside. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
