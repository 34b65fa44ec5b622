// startup_floor: the least a GTK 3 window with a WebKitGTK 4.1 view can do
// at start-up, as the yardstick for the program's own start. It shows a
// one-line page and, once that page's first frame is painted, prints one
// JSON line to standard output: the wall-clock milliseconds (Date.now()) of
// each phase the program's own start is split into, so the two compare
// phase by phase. It then stays up until its standard input closes, so that
// whoever started it can measure its processes as they stand.
//
// Built a second time as startup_stack_floor (QM_STACK_FLOOR): the page's
// stack alone (React, Recoil, i18next with the English texts, built as the
// program's page is: web/test-pages/stack-floor), served from an embedded
// table through a custom scheme as the program serves its assets. Its page
// adds its own marks to the line.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

#ifdef QM_STACK_FLOOR
#include <brotli/decode.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace stack_floor_page {
std::span<const shell::AssetEntry> entries();
}
#endif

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
#ifndef QM_STACK_FLOOR
constexpr const char* kPage =
    "<!doctype html><html><body><p>Quillmere</p><script>"
    "let scriptDone = null;"
    "document.addEventListener('DOMContentLoaded', () => { scriptDone = Date.now(); });"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.painted.postMessage(JSON.stringify({"
    "  painted: Date.now(), navigation: performance.timeOrigin, script_done: scriptDone }))));"
    "</script></body></html>";
#endif

#ifdef QM_STACK_FLOOR
std::string_view type_of(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

// As the program serves its assets: the entry decompressed whole, handed
// over as a memory stream with its type as a header; 404 for anything else.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  std::string body = "not found";
  bool found = false;
  for (const shell::AssetEntry& entry : stack_floor_page::entries()) {
    if (entry.key != path) continue;
    std::string out(entry.size, '\0');
    std::size_t size = out.size();
    found = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                    reinterpret_cast<uint8_t*>(out.data())) ==
                BROTLI_DECODER_RESULT_SUCCESS;
    if (found) body = std::move(out);
    break;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  const std::string type(found ? type_of(path) : "text/plain");
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}
#endif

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
#ifdef QM_STACK_FLOOR
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "quillmere", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillmere");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillmere");
#endif
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 610);  // the main window's size
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), &marks);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), &marks);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
#ifdef QM_STACK_FLOOR
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillmere://localhost/index.html");
#else
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
#endif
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
