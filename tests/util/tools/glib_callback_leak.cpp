// A leak of ours inside a GLib callback, which the AddressSanitizer build
// must report with the project's leak suppressions in force: GLib's frames
// under our callback may not hide it. Its CTest test passes on the report.
#include <glib.h>

#include <memory>

namespace {

// A size no library allocates by chance, so the report is this one.
struct Forgotten {
  char bytes[4242];
};

// Only ever written: the compiler keeps the allocation.
Forgotten* volatile last_made = nullptr;

gboolean forget_one(gpointer loop) {
  // Deliberately never freed: dropping the only pointer makes it a leak.
  last_made = new Forgotten{};
  last_made = nullptr;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
      g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  g_idle_add(forget_one, loop.get());
  g_main_loop_run(loop.get());
  return 0;
}
