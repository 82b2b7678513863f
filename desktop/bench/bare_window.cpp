// The start-up benchmark's peer: a bare WebKitGTK window that loads the
// front-end's built page from a folder through the same app:// origin, then
// prints the page's DOMContentLoaded in wall-clock milliseconds and ends.
//   trelvin-bare-window DIST_FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Set once in main before the page is loaded. serve appends the request path to it directly, which
// works because that path begins with a slash.
std::string dist;

// The type is chosen by the path's ending, case-sensitively; an ending not listed gets the generic
// binary type.
const char* mime_of(const std::string& path) {
    auto ends = [&](const char* s) { return path.ends_with(s); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".json")) return "application/json";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Only the folder's own files: no climbing out of it.
    if (path.find("..") != std::string::npos) path = "/index.html";
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((dist + path).c_str(), &bytes, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes over the buffer and releases it with g_free, so it must not be freed here.
    // The request holds its own reference to the stream, hence the unref after finishing.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(path));
    g_object_unref(stream);
}

// Quits the main loop whether or not the script gave a number, so the process ends in either case;
// on failure it prints nothing. The flush gets the line out to a reader on a pipe.
void on_reported(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value != nullptr && jsc_value_is_number(value)) std::printf("%.3f\n", jsc_value_to_double(value));
    if (value != nullptr) g_object_unref(value);
    std::fflush(stdout);
    gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Earlier load events are ignored: by the finished one, DOMContentLoaded has fired and its
    // timing entry is filled in.
    if (event != WEBKIT_LOAD_FINISHED) return;
    // timeOrigin is in milliseconds since the Unix epoch and the event's start is an offset from
    // it, so an origin of 5000 and an offset of 120.5 give 5120.5, comparable with a clock read in
    // another process.
    const char* script =
        "(() => { const n = performance.getEntriesByType('navigation')[0];"
        " return performance.timeOrigin + n.domContentLoadedEventStart; })()";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, on_reported, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIST_FOLDER\n", argv[0]);
        return 2;
    }
    dist = argv[1];
    // Reports a missing display as a plain failure, with exit code 1 against 2 for wrong usage.
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = webkit_web_context_new();
    // The handler and the secure mark go on the context before the view loads its first address,
    // which already uses this scheme.
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "app");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
