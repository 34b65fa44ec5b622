// Two mutexes of ours taken in both orders, each order inside a GLib
// main-loop callback: a lock-order inversion that the project's
// ThreadSanitizer suppressions must leave reported, although GLib's
// dispatch frame is on both stacks.
#include <glib.h>

#include <mutex>

namespace {

std::mutex g_first;
std::mutex g_second;
int g_ran = 0;  // the loop ends once both callbacks ran, in either order

void ran(gpointer loop) {
  if (++g_ran == 2) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean first_then_second(gpointer loop) {
  {
    std::scoped_lock outer(g_first);
    std::scoped_lock inner(g_second);
  }
  ran(loop);
  return G_SOURCE_REMOVE;
}

gboolean second_then_first(gpointer loop) {
  {
    std::scoped_lock outer(g_second);
    std::scoped_lock inner(g_first);
  }
  ran(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(first_then_second, loop);
  g_idle_add(second_then_first, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
