// startup_floor: the least a GTK 3 window with a WebKitGTK 4.1 view can do
// at start-up, as the yardstick for the program's own start. It shows a
// one-line page and, once that page's first frame is painted, prints one
// JSON line to standard output: the wall-clock milliseconds (Date.now()) of
// each phase the program's own start is split into, so the two compare
// phase by phase. It then stays up until its standard input closes, so that
// whoever started it can measure its processes as they stand.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace {

double now_epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Marks {
  double main_entered = 0;
  double loop_ready = 0;
  double window_shown = 0;
};

// Two frames, as the program's own page marks a stage: the first callback
// runs before the frame is painted, the second once it has been. With the
// paint go the navigation's start (the page's time origin) and its script
// done (DOMContentLoaded), as the benchmark reads them from the program's
// page; a page given as text has no navigation entry, so a handler of its
// own notes the latter.
constexpr const char* kPage =
    "<!doctype html><html><body><p>Quillmere</p><script>"
    "let scriptDone = null;"
    "document.addEventListener('DOMContentLoaded', () => { scriptDone = Date.now(); });"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.painted.postMessage(JSON.stringify({"
    "  painted: Date.now(), navigation: performance.timeOrigin, script_done: scriptDone }))));"
    "</script></body></html>";

void painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* marks = static_cast<const Marks*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* page = jsc_value_to_string(value);
  // The page's marks, then the process's own: one object.
  std::printf("{\"main_entered\":%.1f,\"loop_ready\":%.1f,\"window_shown\":%.1f,\"page\":%s}\n",
              marks->main_entered, marks->loop_ready, marks->window_shown, page);
  std::fflush(stdout);
  g_free(page);
}

gboolean mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* marks = static_cast<Marks*>(data);
  if (marks->window_shown == 0) marks->window_shown = now_epoch_ms();
  return FALSE;
}

gboolean input_closed(gint, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Marks marks;
  marks.main_entered = now_epoch_ms();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 610);  // the main window's size
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), &marks);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), &marks);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR), input_closed,
                nullptr);
  // The window and its view are made and the page is asked for: the
  // program's "loop ready" is the same point.
  marks.loop_ready = now_epoch_ms();
  gtk_main();
  return 0;
}
