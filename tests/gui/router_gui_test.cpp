// The router installed into the real shell: a page calls commands by name
// through IPC and gets the answers the router gives, in the shell's frame
// (unknown names, the inline theme command, channels, ordered replies).
#include <gtk/gtk.h>

#include <string>

#include "api/api.h"
#include "harness.h"
#include "lib/router.h"
#include "support/temp_dir.h"
#include "updates/updates.h"

namespace gui {
namespace {

using shell::Json;

bool prefers_dark() {
  gboolean value = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &value, nullptr);
  return value;
}

TEST_F(ShellTest, RouterAnswersPagesThroughTheShell) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  dir.write("tree/g", 9000);
  configure_ = [](shell::App& app) {
    app.manage(api::Api::create());
    // A build without an update endpoint: downloads answer "update_failed".
    app.manage(std::make_shared<updates::Updates>(updates::Updates::Options{}));
    lib::install_router(app);
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const std::string ipc = "const ipc = window.__QUILLMERE_IPC__;";
    auto invoke = [&](const std::string& name, const Json& args = Json::object()) {
      return run_js(w, ipc + "return await ipc.invoke(" + Json(name).dump() + ", " + args.dump() +
                           ");");
    };

    // Near misses are the shell's "not found"; nothing runs.
    EXPECT_EQ(invoke("Tree_get"), "!Command Tree_get not found");
    EXPECT_EQ(invoke("tree_get "), "!Command tree_get  not found");
    EXPECT_EQ(invoke("tree_get"), "null");
    EXPECT_EQ(invoke("tree_initialize"),
              "!invalid args `path` for command `tree_initialize`: command tree_initialize "
              "missing required key path");
    EXPECT_EQ(invoke("notification_permission"), R"("granted")");

    // The channel decoder sees the page's real channel.
    EXPECT_EQ(invoke("update_download"),
              "!invalid args `onProgress` for command `update_download`: command "
              "update_download missing required key onProgress");
    EXPECT_EQ(run_js(w, ipc + "const id = ipc.transformCallback(() => {});"
                              "return await ipc.invoke('update_download', "
                              "{onProgress: {__channel: id}});"),
              "!update_failed");

    // The inline theme command reaches the application-wide setting.
    const bool desktop = prefers_dark();
    EXPECT_EQ(invoke("set_app_theme", {{"theme", "DARK"}}), "null");
    EXPECT_TRUE(prefers_dark());
    EXPECT_EQ(invoke("set_app_theme", {{"theme", "light"}}), "null");
    EXPECT_FALSE(prefers_dark());
    EXPECT_EQ(invoke("set_app_theme", {{"theme", nullptr}}), "null");
    EXPECT_EQ(prefers_dark(), desktop);
    EXPECT_EQ(invoke("set_app_theme", {{"theme", 1}}).rfind(
                  "!invalid args `theme` for command `set_app_theme`: ", 0),
              0u);

    // A scan through IPC: the page receives tree_get's fields in their order.
    const std::string scan = run_js(w, ipc + R"(
      await ipc.invoke('tree_initialize', {path: )" + Json(root).dump() + R"(});
      for (;;) {
        const state = await ipc.invoke('tree_get');
        if (state && state.completed) return {keys: Object.keys(state), name: state.tree.name};
        await new Promise((r) => setTimeout(r, 10));
      })");
    EXPECT_EQ(scan, R"({"keys":["completed","error","error_reason","error_os_code","tree",)"
                    R"("scan_measurements","drive_kind","storage","storage_pending"],"name":)" +
                        Json(root).dump() + "}");
  });
}

// The folder dialog's answer reaches the page as text, U+FFFD for a byte
// that is not UTF-8; the page passes that text on, and the shell's host hands
// the router the bytes the dialog answered, so the scan is of the chosen
// folder and not of the twin whose name reads the same.
TEST_F(ShellTest, RouterScansTheFolderDialogsAnswerByItsBytes) {
  const std::string f = "\xEF\xBF\xBD";
  test::TempDir dir;
  const std::string chosen = dir.mkdir("caf\xe9");
  dir.write("caf\xe9/big", 30000);
  dir.write("caf" + f + "/small", 1000);  // reads the same
  auto facade = api::Api::create();
  configure_ = [&](shell::App& app) {
    app.manage(facade);
    lib::install_router(app);
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const std::string ipc = "const ipc = window.__QUILLMERE_IPC__;";
    const std::string typed = Json(dir / ("caf" + f)).dump();
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('tree_initialize', {path: " + typed + "});"),
              "!same_name")
        << "typed: two folders";

    // Asked for without waiting: the dialog is answered from here.
    EXPECT_EQ(run_js(w, ipc +
                            "window.pick = ipc.invoke('plugin:dialog|open', {directory: true,"
                            " defaultPath: " +
                            Json(dir.path()).dump() + "}); return true;"),
              "true");
    GtkFileChooser* chooser = wait_for_file_chooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(choose_folder(chooser, chosen));
    EXPECT_EQ(run_js(w, "return await window.pick;"), typed);
    EXPECT_EQ(
        run_js(w, ipc + "return await ipc.invoke('tree_initialize', {path: await window.pick});"),
        "null");
    ASSERT_NE(facade->current_builder(), nullptr);
    EXPECT_EQ(facade->current_builder()->root_path(), chosen);
    // The scan runs on in the background: it ends before its folder goes.
    EXPECT_EQ(run_js(w, ipc + R"(
      for (;;) {
        const state = await ipc.invoke('tree_get');
        if (state && state.completed) return state.tree.total_size >= 30000;
        await new Promise((r) => setTimeout(r, 10));
      })"),
              "true");
  });
}

}  // namespace
}  // namespace gui
