// Drives the GTK main loop and a web view's page from C++: shared by the GUI
// tests and the start-up benchmark, so both wait and script the same way.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace gui {

// Runs the loop until `done` holds, checking it at least every `pause`
// (0: after every event); false when `limit` passed first (a hung page, not
// a performance bound; scaled by test::scaled for slow builds).
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(0));
// Spins the loop for a while (used only to give a call that must NOT be
// answered the chance to be answered).
void spin_for(std::chrono::milliseconds span);

// Waits until the page holds still: no finite animation or transition runs
// and nothing in its document changed for a few frames in a row (spinners
// and other endless animations do not count); false after `limit` (scaled).
bool wait_still(shell::Window& window, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the window's page finished loading.
bool wait_loaded(shell::Window& window);

struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// What the window's web view shows (its visible part), as an image surface;
// or what went wrong.
std::expected<Surface, std::string> snapshot(shell::Window& window);

// Saves what the window's web view shows (its visible part) as a PNG file at
// `path`; answers empty, or what went wrong.
std::string save_snapshot(shell::Window& window, const std::string& path);

// Runs `body` as an async function in the page's main frame and answers the
// JSON text of its result; a thrown error or rejection answers "!" followed
// by its text, and so does no answer within `limit`.
std::string run_js(shell::Window& window, const std::string& body,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Presses and releases a key in the window, as the display server would
// deliver it: through the window's own handling (shortcuts first, then the
// focused widget). False when the keyboard has no key for `keyval`.
bool press_key(shell::Window& window, guint keyval, GdkModifierType mods = static_cast<GdkModifierType>(0));

}  // namespace gui
