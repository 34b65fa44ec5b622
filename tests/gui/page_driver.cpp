/*
 * Drives a window's web view from a test without blocking, by pumping the default GLib main
 * context: spin_until runs it until a predicate holds or a scaled deadline passes, and every wait
 * here (load, stillness, snapshot, script reply) is built on it. run_js and snapshot start
 * WebKit's asynchronous calls and give the callback a heap copy of a shared_ptr to their result
 * record, so a late reply still has a live record to write into. run_js answers JSON text, or text
 * starting with '!' when the script throws or time runs out. press_key sends a press and release
 * pair through GTK's own event dispatch.
 */
#include "page_driver.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "support/eventually.h"

namespace gui {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(limit);
  // The predicate is checked before the deadline, so one that already holds returns true even with
  // a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The do-while body always runs once, so even a zero pause pumps the loop at least once
    // between checks.
    const auto until = std::chrono::steady_clock::now() + std::max(pause, std::chrono::milliseconds(1));
    do {
      // Wake up now and then even when nothing happens, to check the deadline.
      GSource* tick = g_timeout_source_new(10);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr,
                            nullptr);
      g_source_attach(tick, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    } while (std::chrono::steady_clock::now() < until);
  }
  return true;
}

void spin_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  // Twice the span gives the time predicate room to come true before spin_until's own deadline.
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, span * 2);
}

bool wait_loaded(shell::Window& window) {
  return spin_until([&] {
    // Before any load has begun, is_loading is also false; the URI check keeps that moment from
    // counting as loaded.
    return !webkit_web_view_is_loading(window.web_view()) &&
           webkit_web_view_get_uri(window.web_view()) != nullptr;
  });
}

bool wait_still(shell::Window& window, std::chrono::milliseconds limit) {
  // The page counts as still after 6 animation frames in a row with no DOM mutation and no running
  // finite animation; endless ones such as spinners are ignored. A mutation at frame 4 resets the
  // count to 0, so 6 more quiet frames are needed.
  const std::string script =
      "const limit = " + std::to_string(test::scaled(limit).count()) + ";" + R"(
      return await new Promise((resolve) => {
        let changed = false, still = 0;
        const observer = new MutationObserver(() => { changed = true; });
        observer.observe(document.documentElement,
                         {subtree: true, attributes: true, childList: true, characterData: true});
        const moving = () => document.getAnimations().some(
            (a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
        const started = performance.now();
        const frame = () => {
          still = changed || moving() ? 0 : still + 1;
          changed = false;
          if (still >= 6 || performance.now() - started > limit) {
            observer.disconnect();
            resolve(still >= 6);
          } else {
            requestAnimationFrame(frame);
          }
        };
        requestAnimationFrame(frame);
      });)";
  // The extra 5 s lets the script's own limit run out and answer false before run_js gives up with
  // "!timed out".
  return run_js(window, script, test::scaled(limit) + std::chrono::seconds(5)) == "true";
}

std::expected<Surface, std::string> snapshot(shell::Window& window) {
  struct Shot {
    bool done = false;
    Surface surface;
    std::string error;
  };
  // Shared with the callback, as in run_js: a late snapshot has somewhere to go.
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes back the heap shared_ptr passed as user data, so it is freed however the callback
        // ends.
        const std::unique_ptr<std::shared_ptr<Shot>> owner(static_cast<std::shared_ptr<Shot>*>(data));
        Shot* s = owner->get();
        GError* error = nullptr;
        s->surface.reset(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error));
        if (error != nullptr) s->error = error->message;
        g_clear_error(&error);
        s->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!spin_until([&] { return shot->done; }, std::chrono::seconds(20))) return std::unexpected("no snapshot came");
  if (!shot->surface) return std::unexpected("snapshot failed: " + shot->error);
  return std::move(shot->surface);
}

std::string save_snapshot(shell::Window& window, const std::string& path) {
  auto shot = snapshot(window);
  if (!shot) return shot.error();
  if (cairo_surface_write_to_png(shot->get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    return "couldn't write " + path;
  }
  return "";
}

std::string run_js(shell::Window& window, const std::string& body, std::chrono::milliseconds limit) {
  struct Result {
    bool done = false;
    std::string text;
  };
  // Shared with the callback: a reply that comes after the time limit must
  // not write into a frame that has returned.
  auto result = std::make_shared<Result>();
  // JSON.stringify turns undefined into undefined, hence the fallback text; a string result comes
  // back quoted, so "light" is compared as "\"light\"". A thrown error becomes '!' plus its
  // message.
  const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                              "})()) ?? 'undefined'; } catch (e) { return '!' + "
                              "(typeof e === 'string' ? e : String(e && e.message || e)); }";
  webkit_web_view_call_async_javascript_function(
      window.web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Result>> owner(static_cast<std::shared_ptr<Result>*>(data));
        Result* r = owner->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          r->text = std::string("!script failed: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          gchar* s = jsc_value_to_string(value);
          r->text = s;
          g_free(s);
          g_object_unref(value);
        }
        r->done = true;
      },
      new std::shared_ptr<Result>(result));
  // On timeout the callback's own copy keeps the record alive until the reply comes.
  if (!spin_until([&] { return result->done; }, limit)) return "!timed out";
  return result->text;
}

bool press_key(shell::Window& window, guint keyval, GdkModifierType mods) {
  GdkWindow* gdk_window = gtk_widget_get_window(window.gtk_window());
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Only the first keymap entry is used below; a keyval with no key on this keymap sends nothing
  // and answers false.
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n)) return false;
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The extra reference balances the one gdk_event_free drops on the window.
    event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = mods;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
  return true;
}

}  // namespace gui
