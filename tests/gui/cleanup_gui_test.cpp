// The item menu of the results in the real window: the page builds it, the
// shell pops it up natively with the red trash icon, and the entry the user
// picks acts in the page.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "support/fake_analytics.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

class ItemMenuTest : public ProgramTest {
 protected:
  // Scans `root` from the start screen and waits for the finished tree.
  static void scan(shell::Window& w, const std::string& root) {
    ASSERT_TRUE(start_scan(w, root));
    ASSERT_TRUE(wait_scanned(w, root));
  }

  // Right-clicks the contents row of `path`; the page opens its menu.
  static void right_click(shell::Window& w, const std::string& path) {
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(w, "const row = [...document.querySelectorAll('.contents-row')]"
                           ".find((r) => r.dataset.path === " + Json(path).dump() + ");"
                           "if (!row) return false;"
                           "row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                           " clientX: 120, clientY: 140}));"
                           "return true;") == "true";
        },
        20s));
  }

  // The visible menu popped up over the web view.
  static GtkMenu* popped_menu(shell::Window& w) {
    GtkMenu* found = nullptr;
    spin_until([&] {
      for (GList* l = gtk_menu_get_for_attach_widget(GTK_WIDGET(w.web_view())); l; l = l->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_MENU(l->data);
      }
      return found != nullptr;
    }, 20s);
    return found;
  }

  struct Item {
    GtkWidget* widget;
    std::string text;
    GtkImage* icon;  // null when the item has none
  };

  static std::vector<Item> items_of(GtkMenu* menu) {
    std::vector<Item> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      Item entry{item, "-", nullptr};
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        entry.text.clear();
        GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(item))));
        for (GList* p = parts; p; p = p->next) {
          if (GTK_IS_IMAGE(p->data)) entry.icon = GTK_IMAGE(p->data);
          if (GTK_IS_LABEL(p->data)) entry.text = gtk_label_get_text(GTK_LABEL(p->data));
        }
        g_list_free(parts);
      }
      out.push_back(entry);
    }
    g_list_free(children);
    return out;
  }

  // Counts pixels of the icon that are clearly the red of the trash can.
  static int red_pixels(GtkImage* image) {
    GdkPixbuf* pixbuf = gtk_image_get_pixbuf(image);
    if (!pixbuf) return 0;
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    int red = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
        const guchar* p = px + y * stride + x * n;
        if (n == 4 && p[3] > 128 && p[0] > 180 && p[1] < 120 && p[2] < 120) ++red;
      }
    }
    return red;
  }

};

TEST_F(ItemMenuTest, NativeMenuShowsTheTrashIconAndThePickedEntryActsInThePage) {
  test::TempDir dir;
  const std::string root = dir.mkdir("picked");
  dir.write("picked/old/one", 300'000);
  dir.write("picked/keep/two", 70'000);
  const std::string old = root + "/old";

  // The check and the item actions answer as for any plain folder, so that
  // the menu's shape does not depend on the trash rules (tested on their own).
  const auto extra = [](shell::App& app) {
    app.add_command("trash_check", [](const shell::Invocation&) -> shell::Answer { return Json(nullptr); });
    app.add_command("item_actions", [](const shell::Invocation&) -> shell::Answer {
      return Json{{"can_preview", false}, {"managed_by", nullptr}};
    });
  };

  const int status = run_main([&](shell::App&, shell::Window& w) {
    scan(w, root);
    right_click(w, old);
    GtkMenu* menu = popped_menu(w);
    ASSERT_NE(menu, nullptr);
    auto items = items_of(menu);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Mark for deletion");
    ASSERT_NE(items[0].icon, nullptr) << "the deletion entry has no icon";
    EXPECT_GT(red_pixels(items[0].icon), 10);
    EXPECT_EQ(items[1].text, "-");
    for (std::size_t i = 2; i < items.size(); ++i) EXPECT_EQ(items[i].icon, nullptr) << items[i].text;
    EXPECT_EQ(items.back().text, "Copy path");

    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items[0].widget, TRUE);
    ASSERT_TRUE(spin_until(
        [&] { return run_js(w, "return document.querySelector('.trash-bar')?.textContent ?? null;") != "null"; },
        10s))
        << "marking did not reach the page";
    EXPECT_NE(run_js(w, "return document.querySelector('.trash-bar').textContent;").find("1 item marked"),
              std::string::npos);

    // The same item now offers Unmark; Copy path puts its path on the clipboard.
    right_click(w, old);
    ASSERT_TRUE(spin_until([&] {
      GtkMenu* m = popped_menu(w);
      return m && items_of(m).front().text == "Unmark";
    }, 10s));
    menu = popped_menu(w);
    items = items_of(menu);
    EXPECT_EQ(items[0].icon, nullptr);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items.back().widget, TRUE);
    std::string copied;
    EXPECT_TRUE(spin_until(
        [&] {
          gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          copied = text ? text : "";
          g_free(text);
          return copied == old;
        },
        10s))
        << copied;
  }, extra);
  EXPECT_EQ(status, 0);
}

TEST_F(ItemMenuTest, AMarkedFileIsMovedToTheTrashAndLeavesTheTree) {
  test::TempDir dir;
  const std::string root = dir.mkdir("picked");
  // Files become items of their own from 100 MiB up.
  const std::string big = dir.write("picked/big.bin", 110u << 20);
  dir.write("picked/keep/two", 70'000);

  const int status = run_main([&](shell::App&, shell::Window& w) {
    scan(w, root);
    const std::string probe = run_js(
        w, "try { await window.__QUILLMERE_IPC__.invoke('trash_check', {path: " + Json(big).dump() +
               "}); return 'answered'; } catch (e) { return String(e); }");
    if (probe != R"("answered")") GTEST_SKIP() << "no trash commands in this build: " << probe;

    right_click(w, big);
    GtkMenu* menu = popped_menu(w);
    ASSERT_NE(menu, nullptr);
    auto items = items_of(menu);
    ASSERT_EQ(items.front().text, "Mark for deletion");
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items.front().widget, TRUE);
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(w, "const b = document.querySelector('.trash-bar .btn-danger');"
                           "if (!b || b.disabled) return false; b.click(); return true;") == "true";
        },
        10s));
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(w, "const b = document.querySelector('[role=dialog] .btn-danger');"
                           "if (!b || b.disabled) return false; b.click(); return true;") == "true";
        },
        10s));
    std::string title;
    ASSERT_TRUE(spin_until(
        [&] {
          title = run_js(w, "return document.getElementById('trash-result-title')?.textContent ?? null;");
          return title != "null";
        },
        30s));
    EXPECT_EQ(title, R"("Moved 1 item to the Trash")");

    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(big));
    // The program reads XDG_DATA_HOME afresh, so the trash is this test's
    // own (GLib's copy of it is the first test's of the run), under the
    // build tree, never the user's.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data).rfind(QUILLMERE_TEST_SCRATCH, 0), 0u) << data;
    const fs::path trash = fs::path(data) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "big.bin")) << trash;
    EXPECT_TRUE(fs::exists(trash / "info" / "big.bin.trashinfo"));

    // Gone from the back end's tree and, after the next poll, from the page.
    const auto answer = api_->tree_get();
    ASSERT_TRUE(answer.has_value());
    for (const auto& child : answer->tree.children) EXPECT_NE(child.name, "big.bin");
    EXPECT_TRUE(spin_until(
        [&] {
          return run_js(w, "return [...document.querySelectorAll('.contents-row')]"
                           ".some((r) => r.dataset.path === " + Json(big).dump() + ");") == "false";
        },
        20s));
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
