// The application menu as plain data: built by the program, rendered by the
// shell as a menu bar at the top of every window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Editing commands the shell runs on the web view of the window whose menu
// was used. Their shortcuts are shown but left to the page, so text fields
// keep their own Ctrl+C/V handling.
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  enum class Kind {
    Entry,      // chosen: the menu-event handler receives `id`
    Separator,  // a line between groups
    Edit,       // one of the shell's editing commands
  };

  Kind kind = Kind::Entry;
  std::string id;           // Entry only; unique in the menu
  std::string text;         // shown as is (no mnemonics)
  std::string accelerator;  // GTK form ("<Control>comma"); empty: none
  EditCommand edit = EditCommand::Undo;  // Edit only

  static MenuItem entry(std::string id, std::string text, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem editing(EditCommand command);
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;  // left to right

  // The first submenu titled exactly `title`, or null.
  Submenu* find(std::string_view title);
  // The entry with this id anywhere in the menu, or null.
  MenuItem* entry(std::string_view id);
};

// The shell's default menu: "Edit" (undo, redo, cut, copy, paste, select
// all) and an empty "Help". A submenu left empty is not shown.
Menu default_menu();

}  // namespace shell
