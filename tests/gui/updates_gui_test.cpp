// The update commands through the real shell: a page checks, downloads over
// a per-call channel and gets the fake AppImage replaced by a package the
// loopback HTTPS server signed with minisign.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "harness.h"
#include "lib/router.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "updates/signing.h"
#include "updates/updates.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace updates_test;

TEST_F(ShellTest, APageChecksDownloadsAndFollowsProgressOverItsChannel) {
  test::TempDir dir;
  const test::TestCa ca = test::TestCa::create(dir.path());
  test::HttpsServer server(ca);
  const Key key = Key::generate(dir.path(), "release");

  // 300,000 bytes repeating i % 251, not zeros, so a chunk that goes missing or lands in the wrong
  // place changes the final comparison.
  std::string bytes(300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  const std::string package = dir / "quillmere-1.1.0.AppImage";
  write_text(package, bytes);
  // The signature covers the package along with a text naming the version and file; the updater
  // checks it against key.pub_base64.
  const std::string signature =
      base64(key.sign(package, "version:1.1.0 file:quillmere-1.1.0.AppImage"));
  server.get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/octet-stream");
  });
  // The manifest offers 1.1.0 for linux-x86_64, served from /pkg on the same loopback server.
  const json manifest = {
      {"version", "1.1.0"},
      {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
  server.get("/updates/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest.dump(), "application/json");
  });

  // The old AppImage holds "old"; at the end it must hold the package bytes.
  const std::string appimage = dir.mkdir("apps") + "/Quillmere.AppImage";
  write_text(appimage, "old");
  test::ScopedEnv in_place("APPIMAGE", appimage.c_str());
  // This test program stands for the AppImage's program: it runs from the
  // folder APPDIR names.
  const std::string appdir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  test::ScopedEnv mounted("APPDIR", appdir.c_str());
  // Kept unset for the test, so that together with APPIMAGE and APPDIR the check answers in_place
  // true.
  test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", nullptr);

  configure_ = [&](shell::App& app) {
    updates::Updates::Options options;
    // The manifest address, the public key, the current version 1.0.2 that makes 1.1.0 newer, and
    // the test CA file the loopback server's certificate needs.
    options.updater = updates::Updater{server.url("/updates/latest.json"), key.pub_base64,
                                       "1.0.2", ca.ca_file};
    app.manage(std::make_shared<updates::Updates>(std::move(options)));
    lib::install_router(app);
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('update_check', "
                        "{manual: true});"),
              R"({"status":"available","version":"1.1.0","current":"1.0.2","dismissed":false,)"
              R"("in_place":true})");
    // transformCallback registers a callback that collects each message, and the id it returns
    // goes to the command as onProgress's channel.
    const std::string result = run_js(w, R"(
      const ipc = window.__QUILLMERE_IPC__;
      const got = [];
      const id = ipc.transformCallback((m) => got.push(m));
      const answer = await ipc.invoke('update_download', {onProgress: {__channel: id}});
      // Every message was sent before the answer, so it arrived before it.
      return {answer, count: got.length, last: got[got.length - 1],
              growing: got.every((m, i) => i === 0 || m.downloaded > got[i - 1].downloaded),
              totals: [...new Set(got.map((m) => m.total))]};)");
    const json r = json::parse(result);
    EXPECT_EQ(r["answer"], nullptr) << result;
    // At least two messages: the 300,000 bytes are reported in more than one step.
    EXPECT_GE(r["count"].get<int>(), 2) << result;
    EXPECT_EQ(r["last"], (json{{"downloaded", 300'000}, {"total", 300'000}})) << result;
    EXPECT_EQ(r["growing"], true) << result;
    // Every message carries the same total, the package's 300,000 bytes.
    EXPECT_EQ(r["totals"], json::array({300'000})) << result;
  });
  // Checked after run_app returns: the AppImage now holds the package's bytes with mode 0755.
  EXPECT_EQ(read_text(appimage), bytes);
  EXPECT_EQ(std::filesystem::status(appimage).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  // The check stored its time in the shell's data folder.
  EXPECT_TRUE(std::filesystem::exists(*home_ / "data/com.quillmere/updates.json"));
}

}  // namespace
}  // namespace gui
