// Private to the shell's sources: the parts of App that need GTK/WebKit types.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "util/glib_ref.h"

namespace shell {

// The JSON text a page receives for an answer: {"ok": value} or
// {"err": text}. Takes the answer by value so a large one is moved into the
// envelope, not copied.
std::string envelope_text(Answer a);
// The envelope of an answer whose value is JSON text already written.
std::string envelope_text(TextAnswer a);

// The answer slot of one IPC call, usable and droppable on any thread. What
// it holds of WebKit (the call's reply, the JSC context of its value) is
// answered and released on the main thread only, exactly once: an answer or
// a last reference off the main thread is handed to the main loop. The first
// answer counts; one dropped unanswered rejects the call. Once the App has
// begun its end, nothing more goes to its pages: the reply is only released.
class App::Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<const bool> app_alive);
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  void answer(const Answer& a);
  // The answer as envelope_text made it.
  void answer_text(std::string envelope);

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;  // destroyed on the main thread (make_main_bound)
};

struct Image {
  std::vector<unsigned char> rgba;
  int width = 0, height = 0;
};

// Resources the pages created (images, menus), by resource id.
struct App::Ipc {
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, Image> images;
  std::map<std::uint64_t, Json> menus;
  bool desktop_dark = false;
};

// The application menu: the model, its GMenu form once the application
// started, and where each entry sits in it (for relabelling).
struct App::MenuBar {
  explicit MenuBar(Menu m) : model(std::move(m)) {}

  struct Slot {
    GMenu* section;  // owned by `root`
    int position;
  };
  Menu model;
  util::GRef<GMenu> root;  // null until rendered
  std::map<std::string, Slot, std::less<>> slots;
};

}  // namespace shell
