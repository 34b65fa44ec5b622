// The trash commands called by a page through the real shell's IPC: the
// item goes to the freedesktop trash under the test's XDG_DATA_HOME.
#include <filesystem>
#include <string>

#include "api/api.h"
#include "harness.h"
#include "lib/router.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using shell::Json;

// The router only works on a finished scan, so the test first scans a tree through the same IPC
// and then calls the trash commands.
TEST_F(ShellTest, TrashCommandsThroughTheShell) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  dir.write("tree/b/g", 9000);
  // The trash is expected in this data folder under the harness's home.
  const std::string data_home = *home_ / "data";
  // configure_ prepares the app before run_app starts it: it adds the Api state and installs the
  // router, so that the trash and tree commands exist.
  configure_ = [](shell::App& app) {
    app.manage(api::Api::create());
    lib::install_router(app);
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const std::string ipc = "const ipc = window.__QUILLMERE_IPC__;";
    auto invoke = [&](const std::string& name, const Json& args = Json::object()) {
      return run_js(
          w, ipc + "return await ipc.invoke(" + Json(name).dump() + ", " + args.dump() + ");");
    };

    // With no scan yet, even an empty list is refused with this text.
    EXPECT_EQ(invoke("trash_items", {{"paths", Json::array()}}), "!nothing has been scanned yet");
    // tree_get is polled every 10 ms until the scan reports it is complete.
    const std::string scanned = run_js(w, ipc + R"(
      await ipc.invoke('tree_initialize', {path: )" +
                                              Json(root).dump() + R"(});
      for (;;) {
        const state = await ipc.invoke('tree_get');
        if (state && state.completed) return state.completed;
        await new Promise((r) => setTimeout(r, 10));
      })");
    ASSERT_EQ(scanned, "true");

    EXPECT_EQ(invoke("trash_check", {{"path", root + "/a"}}), "null");
    // The scan root itself cannot be trashed and is reported as scan_root, while a folder under it
    // passes the check with null.
    EXPECT_EQ(invoke("trash_check", {{"path", root}}), R"({"code":"scan_root"})");
    EXPECT_EQ(invoke("trash_summary"), "null") << "the home trash lies outside the scan";

    // One path inside the scan and one that does not exist: the missing path fails as not_in_scan,
    // but the other is still trashed.
    const std::string outcome =
        invoke("trash_items", {{"paths", {root + "/a", root + "/missing"}}});
    const Json parsed = Json::parse(outcome, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << outcome;
    EXPECT_EQ(parsed["trashed"], Json::array({root + "/a"}));
    // The size counted for a must be strictly more than f's 20000 bytes of content.
    EXPECT_GT(parsed["trashed_bytes"].get<std::uint64_t>(), 20000u);
    EXPECT_EQ(parsed["failed"].dump(), R"([{"path":)" + Json(root + "/missing").dump() +
                                           R"(,"reason":{"code":"not_in_scan"}}])");
    EXPECT_FALSE(std::filesystem::exists(root + "/a"));
    // The folder goes whole under Trash/files, keeping its name, and gets a matching a.trashinfo
    // record under Trash/info.
    EXPECT_TRUE(std::filesystem::exists(data_home + "/Trash/files/a/f"));
    EXPECT_TRUE(std::filesystem::exists(data_home + "/Trash/info/a.trashinfo"));
  });
}

}  // namespace
}  // namespace gui
