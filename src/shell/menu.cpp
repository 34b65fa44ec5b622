// The application menu: the default model, its rendering as a GMenu shared
// by every window's menu bar, the actions behind it and relabelling.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "shell/internal.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "util/glib_ref.h"

namespace shell {
namespace {

using util::GRef;

constexpr const char* kEntryAction = "menu";  // app.menu, the entry's id as target
constexpr const char* kEditAction = "edit";   // win.edit, the command's name as target

// One row per editing command, tying the enum to the string sent as the win.edit target, the menu
// label, the shortcut drawn beside it and the WebKit command run when the item is chosen.
struct EditInfo {
  EditCommand command;
  const char* name;  // action target
  const char* text;
  const char* accelerator;  // shown only
  const char* webkit;
};

// Every EditCommand value has exactly one row here, which is what lets edit_info dereference its
// search result without a check; a new enum value needs a row.
constexpr EditInfo kEdits[] = {
    {EditCommand::Undo, "undo", "Undo", "<Control>z", WEBKIT_EDITING_COMMAND_UNDO},
    {EditCommand::Redo, "redo", "Redo", "<Shift><Control>z", WEBKIT_EDITING_COMMAND_REDO},
    {EditCommand::Cut, "cut", "Cut", "<Control>x", WEBKIT_EDITING_COMMAND_CUT},
    {EditCommand::Copy, "copy", "Copy", "<Control>c", WEBKIT_EDITING_COMMAND_COPY},
    {EditCommand::Paste, "paste", "Paste", "<Control>v", WEBKIT_EDITING_COMMAND_PASTE},
    {EditCommand::SelectAll, "select-all", "Select All", "<Control>a",
     WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

const EditInfo& edit_info(EditCommand command) {
  return *std::find_if(std::begin(kEdits), std::end(kEdits),
                       [&](const EditInfo& e) { return e.command == command; });
}

// GTK reads "_" in menu labels as a mnemonic; texts are shown as given.
std::string label_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Doubling each underscore makes GTK show it literally: "Save_As" becomes "Save__As", drawn as
    // "Save_As" with no mnemonic.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Edit items target the per-window win.edit action, so the command reaches that window's own view;
// entries target the shared app.menu action with their id, so one handler serves all of them.
GRef<GMenuItem> gmenu_item(const MenuItem& item) {
  GRef<GMenuItem> out(g_menu_item_new(label_text(item.text).c_str(), nullptr));
  if (item.kind == MenuItem::Kind::Edit) {
    g_menu_item_set_action_and_target_value(out.get(), fmt::format("win.{}", kEditAction).c_str(),
                                            g_variant_new_string(edit_info(item.edit).name));
  } else {
    g_menu_item_set_action_and_target_value(out.get(), fmt::format("app.{}", kEntryAction).c_str(),
                                            g_variant_new_string(item.id.c_str()));
  }
  // The accel attribute only draws the shortcut in the menu; for entries render_menu also binds it
  // with gtk_application_set_accels_for_action, while edit shortcuts stay unbound and reach the
  // page.
  if (!item.accelerator.empty()) {
    g_menu_item_set_attribute(out.get(), "accel", "s", item.accelerator.c_str());
  }
  return out;
}

// data is the web view given by add_edit_action; the target string is matched against kEdits, and
// a name with no row runs nothing.
void on_edit(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  const char* name = g_variant_get_string(parameter, nullptr);
  for (const auto& e : kEdits) {
    if (std::string_view(name) == e.name) webkit_web_view_execute_editing_command(view, e.webkit);
  }
}

}  // namespace

MenuItem MenuItem::entry(std::string id, std::string text, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::Entry;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem MenuItem::editing(EditCommand command) {
  const EditInfo& info = edit_info(command);
  MenuItem item;
  item.kind = Kind::Edit;
  item.edit = command;
  item.text = info.text;
  item.accelerator = info.accelerator;
  return item;
}

Submenu* Menu::find(std::string_view title) {
  for (auto& submenu : submenus) {
    if (submenu.title == title) return &submenu;
  }
  return nullptr;
}

// Only Entry items are searched, so an id on a separator or edit item is never found; the first
// match in submenu order wins.
MenuItem* Menu::entry(std::string_view id) {
  for (auto& submenu : submenus) {
    for (auto& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Entry && item.id == id) return &item;
    }
  }
  return nullptr;
}

Menu default_menu() {
  Menu menu;
  Submenu edit{"Edit", {}};
  for (EditCommand c : {EditCommand::Undo, EditCommand::Redo}) {
    edit.items.push_back(MenuItem::editing(c));
  }
  edit.items.push_back(MenuItem::separator());
  for (EditCommand c :
       {EditCommand::Cut, EditCommand::Copy, EditCommand::Paste, EditCommand::SelectAll}) {
    edit.items.push_back(MenuItem::editing(c));
  }
  menu.submenus.push_back(std::move(edit));
  menu.submenus.push_back(Submenu{"Help", {}});
  return menu;
}

void App::set_menu(Menu menu) { menu_bar_ = std::make_unique<MenuBar>(std::move(menu)); }

void App::on_menu_event(std::function<void(App&, const std::string&)> callback) {
  menu_event_ = std::move(callback);
}

// Called once the application started (GTK is up): the GMenu form, the
// entry action and the entries' shortcuts.
void App::render_menu() {
  // A missing model or an already built root makes the call do nothing, so the app.menu action is
  // added at most once per built root.
  if (!menu_bar_ || menu_bar_->root != nullptr) return;
  GRef<GSimpleAction> action(g_simple_action_new(kEntryAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                     auto* self = static_cast<App*>(data);
                     const std::string id = g_variant_get_string(parameter, nullptr);
                     if (self->menu_event_) self->menu_event_(*self, id);
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(gtk_app_.get()), G_ACTION(action.get()));

  MenuBar& bar = *menu_bar_;
  // One root is shared: new_menu_bar makes every window's bar from this same model, so a relabel
  // shows in all of them.
  bar.root.reset(g_menu_new());
  for (const Submenu& submenu : bar.model.submenus) {
    // A submenu with no items, or only separators, counts as empty; the default menu's Help is
    // skipped this way.
    const bool empty = std::all_of(submenu.items.begin(), submenu.items.end(), [](const auto& i) {
      return i.kind == MenuItem::Kind::Separator;
    });
    if (empty) continue;  // an empty menu would open onto nothing
    GRef<GMenu> sub(g_menu_new());
    GRef<GMenu> section(g_menu_new());
    // Index of the next item inside the current section, which is where set_menu_text later
    // removes and reinserts a relabelled entry.
    int position = 0;
    auto close_section = [&] {
      // A section is appended only once it holds an item, so leading, trailing or repeated
      // separators add no empty sections.
      if (position == 0) return;
      g_menu_append_section(sub.get(), nullptr, G_MENU_MODEL(section.get()));
      section.reset(g_menu_new());
      position = 0;
    };
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        close_section();  // sections are drawn with a line between them
        continue;
      }
      g_menu_append_item(section.get(), gmenu_item(item).get());
      if (item.kind == MenuItem::Kind::Entry) {
        // The slot records the section this entry sits in and its index there; insert_or_assign
        // keeps only the last place if an id repeats.
        bar.slots.insert_or_assign(item.id, MenuBar::Slot{section.get(), position});
        if (!item.accelerator.empty()) {
          // A detailed action name: for id "prefs" this is "app.menu::prefs", so the shortcut
          // activates app.menu with "prefs" as its target.
          const std::string detailed = fmt::format("app.{}::{}", kEntryAction, item.id);
          const char* accels[] = {item.accelerator.c_str(), nullptr};
          gtk_application_set_accels_for_action(gtk_app_.get(), detailed.c_str(), accels);
        }
      }
      ++position;
    }
    close_section();
    g_menu_append_submenu(bar.root.get(), label_text(submenu.title).c_str(), G_MENU_MODEL(sub.get()));
  }
}

// Null until render_menu has built the root, so windows made before then get no bar.
GtkWidget* App::new_menu_bar() const {
  if (!menu_bar_ || menu_bar_->root == nullptr) return nullptr;
  return gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_bar_->root.get()));
}

void Window::add_edit_action() {
  GRef<GSimpleAction> action(g_simple_action_new(kEditAction, G_VARIANT_TYPE_STRING));
  // Each window registers its own win.edit bound to its own view, which is how an edit item acts
  // on the window whose menu was used.
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_edit), view_);
  g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action.get()));
}

// The model and the GMenu are touched inside run_on_main, on the main thread.
err::Status App::set_menu_text(const std::string& id, const std::string& text) {
  return run_on_main([&]() -> err::Status {
    if (!menu_bar_) return err::fail("the application has no menu");
    MenuItem* item = menu_bar_->model.entry(id);
    if (item == nullptr) return err::fail(fmt::format("no menu entry \"{}\"", id));
    // The model's text changes even when nothing is drawn yet, so a later render_menu shows the
    // new label.
    item->text = text;
    auto slot = menu_bar_->slots.find(id);
    if (menu_bar_->root == nullptr || slot == menu_bar_->slots.end()) return {};  // not shown
    // GMenu items are immutable: swap in a relabelled copy at the same place.
    g_menu_remove(slot->second.section, slot->second.position);
    g_menu_insert_item(slot->second.section, slot->second.position, gmenu_item(*item).get());
    return {};
  });
}

}  // namespace shell
