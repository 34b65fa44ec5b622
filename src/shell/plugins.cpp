// The shell's own commands ("plugin:<name>|<command>"), reachable from pages
// only as far as the permission table grants them to the calling window.
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/internal.h"
#include "util/log.h"
#include "util/glib_ref.h"

namespace shell {
namespace {

// Wraps a message as the refusal branch of a handler's Answer, so a handler can reject a call with
// `return refuse("...")`.
std::unexpected<std::string> refuse(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// A missing key and a present key of another type both give `fallback`, so a malformed field acts
// like an absent one: {"title": 5} with fallback "Open" yields "Open".
std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Any other text, including "none", an empty string or an unknown word, maps to None.
ProgressStatus parse_status(const std::string& s) {
  if (s == "normal") return ProgressStatus::Normal;
  if (s == "indeterminate") return ProgressStatus::Indeterminate;
  if (s == "paused") return ProgressStatus::Paused;
  if (s == "error") return ProgressStatus::Error;
  return ProgressStatus::None;
}

// The shared state of one deferred call: the reply to answer later, the menu entry id recorded
// before the answer, and the PickedFolder that records a folder dialog's path.
struct Pending {
  std::shared_ptr<App::Reply> reply;
  std::optional<std::string> chosen;
  std::shared_ptr<PickedFolder> picked;  // the folder dialog's only
};
using Choice = std::pair<std::shared_ptr<Pending>, std::string>;
using Closing = std::pair<std::shared_ptr<Pending>, GtkWidget*>;

// Checks a whole menu before it is built: a half-built menu would be leaked.
std::optional<std::string> popup_refusal(const Json& items, const Json& args) {
  // Every item is checked before any widget exists. menu_entry reads "separator" and "enabled"
  // through Json::value with a boolean default, so a non-boolean there would fail partway through
  // building.
  for (const auto& item : items) {
    if (!item.is_object()) return "menu items must be objects";
    for (const char* key : {"separator", "enabled"}) {
      if (item.contains(key) && !item[key].is_boolean())
        return std::string("menu item ") + key + " must be true or false";
    }
  }
  // x and y become the int fields of the popup rectangle through args.value("x", 0), so each must
  // be an integer; an absent one defaults to 0.
  for (const char* key : {"x", "y"}) {
    if (args.contains(key) && !args[key].is_number_integer())
      return std::string("popup ") + key + " must be a whole number";
  }
  return std::nullopt;
}

// A 16-pixel icon of an image the page made.
GtkWidget* icon_widget(const Image& image) {
  // The pixbuf takes its own reference to the bytes, so releasing ours leaves the pixbuf owning
  // the pixel data. The row stride is width * 4 because image|new accepts only exactly width *
  // height * 4 bytes with no padding: a 2x3 image has stride 8 and 24 bytes.
  util::GBytesRef bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  util::GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
  bytes.reset();
  // Scales to 16x16 whatever the aspect ratio, so a 32x16 image is squashed; the GtkImage keeps
  // its own reference to the scaled pixbuf.
  util::GRef<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
  return gtk_image_new_from_pixbuf(scaled.get());
}

// One entry of a context menu; choosing it records its id in `pending`.
GtkWidget* menu_entry(const Json& item, const std::map<std::uint64_t, Image>& images,
                      const std::shared_ptr<Pending>& pending) {
  // A separator ignores every other field, including id, so it never records a choice.
  if (item.value("separator", false)) return gtk_separator_menu_item_new();
  GtkWidget* entry = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // The icon is the rid that image|new answered; an unknown or already closed rid just leaves the
  // entry without an icon.
  if (item.contains("icon") && item["icon"].is_number_unsigned()) {
    auto image = images.find(item["icon"].get<std::uint64_t>());
    if (image != images.end()) gtk_container_add(GTK_CONTAINER(box), icon_widget(image->second));
  }
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(text_arg(item, "text").c_str()));
  gtk_container_add(GTK_CONTAINER(entry), box);
  // "enabled" defaults to true; an insensitive entry cannot be activated, so it never records its
  // id.
  gtk_widget_set_sensitive(entry, item.value("enabled", true));
  // Each entry gets its own heap Choice pairing the shared Pending with its id. The destroy notify
  // frees it when the handler goes away with the entry. An item without a string id records "",
  // not null.
  auto* chosen = new Choice(pending, text_arg(item, "id"));
  g_signal_connect_data(
      entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* c = static_cast<Choice*>(data);
        c->first->chosen = c->second;
      }),
      chosen, +[](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
      G_CONNECT_DEFAULT);
  return entry;
}

// Answers the call with the chosen id (or null) once the menu closes, and
// destroys the menu.
void answer_when_closed(GtkWidget* menu, const std::shared_ptr<Pending>& pending) {
  // "deactivate" comes before the chosen item's "activate"; answer from an
  // idle callback so the choice is known by then.
  auto* holder = new std::shared_ptr<Pending>(pending);
  // The heap shared_ptr keeps Pending alive for as long as the deactivate handler exists and is
  // freed with the closure when the menu is destroyed.
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
        // Each deactivation copies the shared_ptr into a new Closing, so the idle callback still
        // holds Pending after the menu and its holder are gone.
        auto* p = new Closing(*static_cast<std::shared_ptr<Pending>*>(data), GTK_WIDGET(shell));
        g_idle_add(
            +[](gpointer raw) -> gboolean {
              // Owning the Closing frees it after answering. Destroying the menu destroys its
              // entries, which releases their Choice objects and the holder.
              std::unique_ptr<Closing> q(static_cast<Closing*>(raw));
              // The answer is the chosen entry's id text, or null when the menu was dismissed
              // without a choice.
              q->first->reply->answer(q->first->chosen ? Json(*q->first->chosen) : Json());
              gtk_widget_destroy(q->second);
              return G_SOURCE_REMOVE;
            },
            p);
      }),
      holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
      G_CONNECT_DEFAULT);
}

}  // namespace

// Each group registers names under its own prefixes, so no name is registered twice and the order
// of these calls does not change the table.
void App::register_plugins() {
  register_event_plugins();
  register_window_plugins();
  register_app_plugins();
  register_clipboard_plugins();
  register_dialog_plugins();
  register_menu_plugins();
}

// The page's event listeners and the events it emits.
void App::register_event_plugins() {
  // The event name and a numeric page handler id are both required. The listener id comes from one
  // counter starting at 1 that all windows share, so ids are unique within the App. Listening
  // twice to the same event adds two listeners.
  plugins_["plugin:event|listen"] = [this](Window& w, const Json& args, auto&, bool&) -> Answer {
    const std::string event = text_arg(args, "event");
    if (event.empty() || !args.contains("handler") || !args["handler"].is_number_unsigned()) {
      return refuse("listen needs an event name and a handler");
    }
    const std::uint64_t id = next_listener_++;
    listeners_[w.label()].push_back({id, event, args["handler"].get<std::uint64_t>()});
    return id;
  };
  // Searches only the calling window's list, so a page cannot remove another window's listener by
  // guessing its id. An unknown label, a missing eventId or an unmatched id all answer null
  // without complaint.
  plugins_["plugin:event|unlisten"] = [this](Window& w, const Json& args, auto&, bool&) -> Answer {
    auto it = listeners_.find(w.label());
    if (it != listeners_.end() && args.contains("eventId") && args["eventId"].is_number()) {
      const auto id = args["eventId"].get<std::uint64_t>();
      std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
    }
    return nullptr;
  };
  plugins_["plugin:event|emit"] = [this](Window&, const Json& args, auto&, bool&) -> Answer {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return refuse("emit needs an event name");
    // A missing payload is sent as null.
    emit(event, args.value("payload", Json()));
    return nullptr;
  };
  // The target may be a label string or an object carrying "label": {"target": "main"} and
  // {"target": {"label": "main"}} both reach "main".
  plugins_["plugin:event|emit_to"] = [this](Window&, const Json& args, auto&, bool&) -> Answer {
    const std::string event = text_arg(args, "event");
    std::string target = text_arg(args, "target");
    if (target.empty() && args.contains("target") && args["target"].is_object()) {
      target = text_arg(args["target"], "label");
    }
    if (event.empty() || target.empty()) return refuse("emit_to needs a target and an event");
    emit_to(target, event, args.value("payload", Json()));
    return nullptr;
  };
}

// The calling window.
void App::register_window_plugins() {
  plugins_["plugin:window|is_focused"] = [](Window& w, const Json&, auto&, bool&) -> Answer {
    return w.is_focused();
  };
  plugins_["plugin:window|hide"] = [](Window& w, const Json&, auto&, bool&) -> Answer {
    w.hide();
    return nullptr;
  };
  plugins_["plugin:window|set_progress_bar"] = [](Window& w, const Json& args, auto&,
                                                  bool&) -> Answer {
    // The progress is clamped, then truncated: 142.7 becomes 100 and 37.9 becomes 37. The status
    // defaults to "normal" when a progress is given and "none" otherwise; an unknown status
    // becomes None.
    const Json value = args.value("value", Json::object());
    std::optional<unsigned> progress;
    if (value.contains("progress") && value["progress"].is_number()) {
      progress = static_cast<unsigned>(std::clamp(value["progress"].get<double>(), 0.0, 100.0));
    }
    w.set_progress(parse_status(text_arg(value, "status", progress ? "normal" : "none")),
                   progress);
    return nullptr;
  };
}

// The application's names.
void App::register_app_plugins() {
  // These answers come from the context alone; the window and the arguments are not read.
  plugins_["plugin:app|version"] = [this](Window&, const Json&, auto&, bool&) -> Answer {
    return context_->package.version.text;
  };
  plugins_["plugin:app|name"] = [this](Window&, const Json&, auto&, bool&) -> Answer {
    return context_->package.product_name;
  };
  plugins_["plugin:app|identifier"] = [this](Window&, const Json&, auto&, bool&) -> Answer {
    return context_->identifier;
  };
}

// The clipboard.
void App::register_clipboard_plugins() {
  plugins_["plugin:clipboard-manager|write_text"] = [](Window&, const Json& args, auto&,
                                                       bool&) -> Answer {
    // A non-string "text", including a number, is refused rather than converted.
    if (!args.contains("text") || !args["text"].is_string()) return refuse("write_text needs text");
    const std::string text = args["text"].get<std::string>();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return nullptr;
  };
}

// Dumping with the replace handler and parsing back gives exactly the text the page will receive.
// For "/home/caf\xE9" the kept text ends in U+FFFD, while the bytes keep 0xE9. Only the latest
// pair is kept, replacing any earlier one.
void PickedFolder::keep(std::string bytes) {
  // The text exactly as the page receives it: the reply's own conversion.
  std::string text = Json::parse(Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace))
                         .get<std::string>();
  std::lock_guard lock(mutex_);
  last_.emplace(std::move(text), std::move(bytes));
}

// The comparison is exact, so only the most recent answer resolves; any other text, or a call
// before any pick, gives none.
std::optional<std::string> PickedFolder::bytes_of(std::string_view text) const {
  std::lock_guard lock(mutex_);
  if (!last_ || last_->first != text) return std::nullopt;
  return last_->second;
}

// Native dialogs, answered when the user closes them.
void App::register_dialog_plugins() {
  // Only folder dialogs receive the PickedFolder, so answering a file-open dialog leaves the last
  // folder untouched.
  plugins_["plugin:dialog|open"] = [picked = picked_](Window& w, const Json& args,
                                                      const std::shared_ptr<Reply>& reply,
                                                      bool& deferred) -> Answer {
    const bool folder = args.value("directory", false);
    const std::string title = text_arg(args, "title", folder ? "Choose a folder" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(w.gtk_window()),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    const std::string start = text_arg(args, "defaultPath");
    // An empty or absent defaultPath leaves GTK's own starting folder.
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    // Pending is handed to the signal connection and deleted by its destroy notify when the
    // chooser is finalized.
    auto pending =
        std::make_unique<Pending>(Pending{reply, std::nullopt, folder ? picked : nullptr});
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
          // Adopts the reference taken at creation: released once answered.
          util::GRef<GtkNativeDialog> owned(dialog);
          auto* p = static_cast<Pending*>(data);
          Json answer = nullptr;
          // Cancel, close and any other non-accept response answer null. An accepted dialog that
          // yields no filename answers null too.
          if (response == GTK_RESPONSE_ACCEPT) {
            if (util::GMem<gchar> path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                path) {
              // The page receives the path converted to JSON text, while keep records its original
              // bytes alongside that text.
              answer = path.get();
              if (p->picked) p->picked->keep(path.get());
            }
          }
          p->reply->answer(answer);
        }),
        pending.release(), +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        G_CONNECT_DEFAULT);
    // Showing returns at once. deferred is set because the answer comes later through the reply in
    // the response handler; the null returned here is not the answer.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    deferred = true;
    return nullptr;
  };
  plugins_["plugin:dialog|message"] = [](Window& w, const Json& args,
                                         const std::shared_ptr<Reply>& reply,
                                         bool& deferred) -> Answer {
    // Only "error" and "warning" select their types; any other kind, or none, shows an info
    // dialog.
    const std::string kind = text_arg(args, "kind", "info");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    const std::string message = text_arg(args, "message");
    // The message is passed as the argument to "%s", so percent signs in the page's text are not
    // read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.gtk_window()), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    const std::string title = text_arg(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto pending = std::make_unique<Pending>(Pending{reply, std::nullopt, nullptr});
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
          // Every response, including closing the window, answers null. Destroying the dialog then
          // drops the handler and frees its Pending.
          static_cast<Pending*>(data)->reply->answer(Json(nullptr));
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending.release(), +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
    deferred = true;
    return nullptr;
  };
}

// Images and native context menus, kept by resource id.
void App::register_menu_plugins() {
  // Absent width or height default to 0 and are refused. Each rgba element is read as an int and
  // narrowed to a byte, and a non-array rgba leaves the buffer empty, which fails the size check:
  // a 2x2 image needs exactly 16 values.
  plugins_["plugin:image|new"] = [this](Window&, const Json& args, auto&, bool&) -> Answer {
    Image image;
    image.width = args.value("width", 0);
    image.height = args.value("height", 0);
    if (args.contains("rgba") && args["rgba"].is_array()) {
      for (const auto& b : args["rgba"]) image.rgba.push_back(static_cast<unsigned char>(b.get<int>()));
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      return refuse("image needs width x height x 4 bytes of RGBA");
    }
    // Images and menus draw their rids from one counter, so a rid names at most one resource, and
    // resources|close can erase it from both maps.
    const std::uint64_t rid = ipc_->next_rid++;
    ipc_->images.emplace(rid, std::move(image));
    return rid;
  };
  plugins_["plugin:menu|new"] = [this](Window&, const Json& args, auto&, bool&) -> Answer {
    if (!args.contains("items") || !args["items"].is_array()) return refuse("menu needs items");
    const std::uint64_t rid = ipc_->next_rid++;
    // Items are stored as raw JSON and checked only when popped up, so a malformed menu is
    // accepted here and refused at each popup.
    ipc_->menus.emplace(rid, args["items"]);
    return rid;
  };
  // Erasing an unknown rid does nothing. Icons in menus already built keep their own pixbufs; a
  // closed image is simply missing from later popups.
  plugins_["plugin:resources|close"] = [this](Window&, const Json& args, auto&, bool&) -> Answer {
    if (args.contains("rid") && args["rid"].is_number_unsigned()) {
      const auto rid = args["rid"].get<std::uint64_t>();
      ipc_->images.erase(rid);
      ipc_->menus.erase(rid);
    }
    return nullptr;
  };
  plugins_["plugin:menu|popup"] = [this](Window& w, const Json& args,
                                         const std::shared_ptr<Reply>& reply,
                                         bool& deferred) -> Answer {
    if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return refuse("popup needs rid");
    auto found = ipc_->menus.find(args["rid"].get<std::uint64_t>());
    if (found == ipc_->menus.end()) return refuse("no such menu");
    if (auto refusal = popup_refusal(found->second, args)) return refuse(std::move(*refusal));
    // The widget is created only after popup_refusal passes, so no refusal leaves a menu behind.
    GtkWidget* menu = gtk_menu_new();
    auto pending = std::make_shared<Pending>(Pending{reply, std::nullopt, nullptr});
    for (const auto& item : found->second) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_entry(item, ipc_->images, pending));
    }
    // The closing handler is connected before the menu pops up, so its deactivation cannot be
    // missed.
    answer_when_closed(menu, pending);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(w.web_view()), nullptr);
    gtk_widget_show_all(menu);
    // x and y are in the web view's window coordinates. A 1x1 rectangle with north-west gravity on
    // both sides puts the menu's top-left corner at that point, for example (120, 40).
    GdkRectangle at{args.value("x", 0), args.value("y", 0), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(w.web_view())), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    deferred = true;
    return nullptr;
  };
}

}  // namespace shell
