// startup_floor: the least a GTK 3 window with a WebKitGTK 4.1 view can do
// at start-up, as the yardstick for the program's own start. It shows a
// one-line page and, once that page's first frame is painted, prints one
// line to standard output: the wall-clock milliseconds (Date.now()) of that
// frame. It then stays up until its standard input closes, so that whoever
// started it can measure its processes as they stand.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// Two frames, as the program's own page marks a stage: the first callback
// runs before the frame is painted, the second once it has been.
constexpr const char* kPage =
    "<!doctype html><html><body><p>Quillmere</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.painted.postMessage(Date.now())));"
    "</script></body></html>";

void painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::printf("%.0f\n", jsc_value_to_double(value));
  std::fflush(stdout);
}

gboolean input_closed(gint, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 610);  // the main window's size
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR), input_closed,
                nullptr);
  gtk_main();
  return 0;
}
