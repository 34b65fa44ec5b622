// The shell's plug-in commands that reach native surfaces: clipboard,
// message and folder dialogs, context menus with icons, taskbar progress.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>

#include "harness.h"

using namespace std::chrono_literals;

namespace gui {
namespace {

// Starts `body` in the page without waiting; its result lands in window.out.
void start_js(shell::Window& w, const std::string& body) {
  // Resets window.out first so a result left by an earlier call is never read as this one's, then
  // runs the body as an async function and stores the JSON text of its value, or "undefined" when
  // JSON.stringify gives none, or "!" plus the error text. The script is only evaluated, not
  // awaited, so the test can keep turning the loop while a native dialog holds the call open.
  const std::string script = "window.out = undefined; (async () => {" + body +
                             "})().then((v) => (window.out = JSON.stringify(v) ?? 'undefined'),"
                             " (e) => (window.out = '!' + e));";
  w.eval(script);
}

// Polls window.out through run_js until it is set: an unset value reads back as the JSON text
// "null". A stored "copy" comes back from run_js quoted once more, so the parse below turns it
// back into "copy".
std::string wait_out(shell::Window& w) {
  std::string out;
  spin_until([&] {
    out = run_js(w, "return window.out ?? null;");
    return out != "null";
  }, 20s);
  // run_js adds one level of JSON quoting around the stored text.
  return shell::Json::parse(out).get<std::string>();
}

// Returns the last visible message dialog among all toplevels, or null while none shows. Only the
// list is freed here.
GtkMessageDialog* find_message_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_MESSAGE_DIALOG(l->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST_F(ShellTest, ClipboardTakesTheText) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // The command answers nothing, so the page's value is null and run_js answers the JSON text
    // "null".
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke("
                        "'plugin:clipboard-manager|write_text', {text: '/home/user/Löwe'});"),
              "null");
    // The clipboard is read through its own wait, which turns the loop until an answer comes. The
    // returned copy is the caller's to free.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "/home/user/Löwe");
    g_free(text);
  });
}

TEST_F(ShellTest, MessageDialogAnswersWhenClosed) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // start_js rather than run_js: the call only answers once the dialog closes, and only this
    // test can close it.
    start_js(w, "return await window.__QUILLMERE_IPC__.invoke('plugin:dialog|message',"
                " {message: 'Could not open', kind: 'error', title: 'Quillmere'});");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = find_message_dialog()) != nullptr; }));
    GtkMessageType type;
    gchar* text = nullptr;
    // The "text" property comes back as a copy, so it is freed after the check.
    g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_ERROR);
    EXPECT_STREQ(text, "Could not open");
    g_free(text);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Quillmere");
    // Answers as a user pressing OK would; a message dialog's call resolves to null either way.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_EQ(wait_out(w), "null");
  });
}

// The page reads the answer as text, where a byte that is not UTF-8 reads
// U+FFFD; the shell keeps the bytes under that text, so the folder the user
// chose is found again and not its twin whose name really holds U+FFFD.
TEST_F(ShellTest, FolderDialogAnswersTheChoiceOrNull) {
  // The text a page reads for a byte that is not UTF-8. The twin folder "caf" plus this text
  // exists, so a lookup by text alone would find it instead of "caf\xe9", whose name reads as the
  // same text.
  const std::string f = "\xEF\xBF\xBD";
  home_->mkdir("caf" + f);
  const struct {
    std::string folder;  // as the file system names it
    std::string text;    // as the page reads it
  } cases[] = {
      {home_->mkdir("picked"), *home_ / "picked"},
      {home_->mkdir("caf\xe9"), *home_ / ("caf" + f)},
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const std::string ask = "return await window.__QUILLMERE_IPC__.invoke('plugin:dialog|open',"
                            " {directory: true, defaultPath: '" + home_->path() + "'});";
    // Each pass opens the dialog, picks the folder by its bytes and expects two things: the page
    // receives the text as JSON, and app.picked_folder maps that text back to the original bytes.
    for (const auto& [folder, text] : cases) {
      SCOPED_TRACE(text);
      start_js(w, ask);
      GtkFileChooser* chooser = wait_for_file_chooser();
      ASSERT_NE(chooser, nullptr);
      EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      ASSERT_TRUE(choose_folder(chooser, folder));
      EXPECT_EQ(wait_out(w), shell::Json(text).dump());
      EXPECT_EQ(app.picked_folder(text), folder);
    }

    // Cancelling the chooser answers null rather than a path.
    start_js(w, ask);
    GtkFileChooser* chooser = wait_for_file_chooser();
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(wait_out(w), "null");
  });
}

TEST_F(ShellTest, ContextMenuReportsTheChosenItem) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // The icon is a 36x36 RGBA buffer with red and alpha at 255, so every pixel is opaque red. The
    // popup's call answers with the id of the chosen item.
    start_js(w, R"(
      const ipc = window.__QUILLMERE_IPC__;
      const red = new Array(36 * 36 * 4).fill(0).map((_, i) => (i % 4 === 0 || i % 4 === 3 ? 255 : 0));
      const icon = await ipc.invoke('plugin:image|new', {rgba: red, width: 36, height: 36});
      const rid = await ipc.invoke('plugin:menu|new', {items: [
        {id: 'mark', text: 'Mark for deletion', enabled: true, icon},
        {separator: true},
        {id: 'blocked', text: 'Cannot move', enabled: false},
        {id: 'copy', text: 'Copy path', enabled: true},
      ]});
      return await ipc.invoke('plugin:menu|popup', {rid, x: 20, y: 30});)");
    GtkMenu* menu = nullptr;
    ASSERT_TRUE(spin_until([&] {
      // The popup is found as the first menu attached to the web view and counts once it is
      // visible.
      GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(w.web_view()));
      menu = menus ? GTK_MENU(menus->data) : nullptr;
      return menu != nullptr && gtk_widget_get_visible(GTK_WIDGET(menu));
    }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // The separator is one of the four children; child 2 is the disabled "Cannot move" item.
    ASSERT_EQ(g_list_length(items), 4u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 1)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(g_list_nth_data(items, 2))));
    // The first item carries its icon beside the text.
    GList* parts = gtk_container_get_children(
        GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(g_list_nth_data(items, 0)))));
    EXPECT_TRUE(GTK_IS_IMAGE(parts->data));
    g_list_free(parts);
    // Activating child 3, "Copy path", should make the popup's call answer "copy".
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(g_list_nth_data(items, 3)), TRUE);
    g_list_free(items);
    EXPECT_EQ(wait_out(w), R"("copy")");
  });
}

TEST_F(ShellTest, MalformedContextMenuIsRefusedBeforeAnythingIsBuilt) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // A GtkMenu lives in a toplevel window of its own, so a menu built and
    // then abandoned shows up as an extra toplevel.
    auto toplevels = [] {
      GList* all = gtk_window_list_toplevels();
      guint n = g_list_length(all);
      g_list_free(all);
      return n;
    };
    const guint before = toplevels();
    // Each menu|new must succeed, because a rejection there would reject the whole script and make
    // run_js answer "!". Only popup may refuse: a string for enabled, a non-object item, or a
    // non-numeric x.
    EXPECT_EQ(run_js(w, R"(
      const ipc = window.__QUILLMERE_IPC__;
      const refusals = [];
      for (const [items, at] of [[[{id: 'a', text: 'A', enabled: 'yes'}], {x: 1, y: 1}],
                                 [['not an item'], {x: 1, y: 1}],
                                 [[{id: 'a', text: 'A'}], {x: 'left', y: 1}]]) {
        const rid = await ipc.invoke('plugin:menu|new', {items});
        try {
          await ipc.invoke('plugin:menu|popup', {rid, ...at});
          refusals.push('answered');
        } catch (e) {
          refusals.push('refused');
        }
      }
      return refusals;)"),
              R"(["refused","refused","refused"])");
    // An unchanged count shows that no menu toplevel was created for the refused popups.
    EXPECT_EQ(toplevels(), before) << "a half-built menu was left behind";
  });
}

TEST_F(ShellTest, TaskbarProgressGoesOutAsLauncherSignal) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    std::vector<std::string> seen;
    // The signal is matched on any sender and path with this interface and member. The lambda
    // captures nothing, so it converts to a plain callback, and `seen` reaches it through the user
    // data.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
          // The FALSE argument prints the values without type annotations. The string is freed
          // once it has been copied into `seen`.
          gchar* text = g_variant_print(params, FALSE);
          static_cast<std::vector<std::string>*>(data)->push_back(text);
          g_free(text);
        },
        &seen, nullptr);
    auto set = [&](const std::string& value) {
      return run_js(w, "return await window.__QUILLMERE_IPC__.invoke("
                       "'plugin:window|set_progress_bar', {value: " + value + "});");
    };
    // A progress of 40 goes out as the double 0.4, which prints as 0.40000000000000002. Status
    // "none" sends only progress-visible false.
    EXPECT_EQ(set("{status: 'normal', progress: 40}"), "null");
    EXPECT_EQ(set("{status: 'none'}"), "null");
    // Signals are delivered through the main loop, so it is turned here. The subscription is
    // removed before `seen` goes out of scope.
    EXPECT_TRUE(spin_until([&] { return seen.size() == 2; }, 10s));
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_object_unref(bus);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              "('application://com.quillmere.desktop', {'progress-visible': <true>, 'progress': <0.40000000000000002>})");
    EXPECT_EQ(seen[1], "('application://com.quillmere.desktop', {'progress-visible': <false>})");
  });
}

}  // namespace
}  // namespace gui
