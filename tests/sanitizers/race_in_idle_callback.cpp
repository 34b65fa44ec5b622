// A data race of ours inside a GLib main-loop callback: the callback's write
// and another thread's write to the same variable are not ordered. Run with
// the project's ThreadSanitizer suppressions, the tool must still report it,
// although GLib's dispatch frame is on the callback's stack.
#include <glib.h>

#include <thread>

// Kept visible outside this file so that the optimiser keeps both writes.
extern int g_shared;
int g_shared = 0;

namespace {

gboolean write_in_callback(gpointer loop) {
  g_shared = 2;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread writer([] { g_shared = 1; });
  g_idle_add(write_in_callback, loop);
  g_main_loop_run(loop);
  writer.join();
  g_main_loop_unref(loop);
  return 0;
}
