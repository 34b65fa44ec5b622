// webkit_page URL [TIMEOUT_S]
// Loads a benchmark page in a bare GTK 3 window with a WebKitGTK 4.1 view
// (the engine the program's users have, with its default settings), waits
// until the page sets `window.__bench`, and prints it as one line of JSON.
// Run it under tests/gui/with-display; the chart benchmark
// (`npm run bench:chart -- --webkit`) does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Run {
  WebKitWebView* view = nullptr;
  std::string result;
  std::string error;
  bool asking = false;
  bool done = false;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

void answered(GObject* source, GAsyncResult* res, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->asking = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (value == nullptr) {
    // The page may be between loads; ask again on the next tick.
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (jsc_value_is_string(value)) {
    std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(value));
    run->result = text.get();
    run->done = true;
  }
  g_object_unref(value);
}

gboolean poll(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->done) return G_SOURCE_REMOVE;
  if (!run->asking) {
    run->asking = true;
    static constexpr char kAsk[] =
        "window.__bench === undefined ? null : JSON.stringify(window.__bench)";
    webkit_web_view_evaluate_javascript(run->view, kAsk, -1, nullptr, nullptr, nullptr, answered,
                                        run);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webkit_page URL [TIMEOUT_S]\n");
    return 2;
  }
  const double timeout_s = argc > 2 ? std::atof(argv[2]) : 600;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 900);
  Run run;
  run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(run.view, argv[1]);

  g_timeout_add(500, poll, &run);
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_s * 1e6);
  while (!run.done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(window);
  if (!run.done) {
    std::fprintf(stderr, "webkit_page: the page set no result within %.0f s\n", timeout_s);
    return 1;
  }
  std::printf("%s\n", run.result.c_str());
  return 0;
}
