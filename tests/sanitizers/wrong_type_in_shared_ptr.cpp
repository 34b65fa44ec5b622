// A shared_ptr of ours that owns an object of another type, released inside
// a GLib main-loop callback. Its deleter calls the wrong type's destructor
// from the standard library's shared_ptr code; run with the project's
// UndefinedBehaviorSanitizer suppressions, the type check there must still
// report it.
#include <glib.h>

#include <memory>

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual int corners() const { return 0; }
};

// Unrelated to Shape: its vtable carries another type.
struct Sound {
  virtual ~Sound() = default;
  virtual int pitch() const { return 440; }
};

gboolean release_wrong_type(gpointer loop) {
  // Deliberately mistyped: the last owner deletes a Sound through Shape*.
  std::shared_ptr<Shape> shape(reinterpret_cast<Shape*>(new Sound));
  shape.reset();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
      g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  g_idle_add(release_wrong_type, loop.get());
  g_main_loop_run(loop.get());
  return 0;
}
