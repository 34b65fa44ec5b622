// What the program asks of the desktop over the session bus, against real
// peers (python-dbusmock): the scan notification and revealing an item in
// the file manager, called directly and from a page through the router.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "dbus_mock.h"
#include "harness.h"
#include "item_actions/item_actions.h"
#include "lib/router.h"
#include "notification_permission/notification_permission.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using shell::Json;
using Calls = std::vector<std::vector<std::string>>;

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

TEST(Notifications, TheServerGetsTheTitleAndTheBodyAsText) {
  auto server = DbusMock::notification_server();
  ASSERT_TRUE(server);
  // Markup plus every character that has an entity, to check that the body is escaped when the
  // template keeps its default capabilities.
  const std::string body = R"(<b>Tom & Jerry</b> <a href="x">'s</a>)";
  ASSERT_TRUE(notification_permission::send_scan_notification("Quillmere", "Scan finished", body));
  const Calls calls = server->calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  // app name, replaces id, icon, summary, body, actions, hints, time-out
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{
                "Quillmere", "0", "", "Scan finished",
                "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &lt;a href=&quot;x&quot;&gt;&apos;s&lt;/a&gt;",
                "[]", "{}", "-1"}));
}

TEST(Notifications, AServerThatShowsPlainTextGetsTheBodyUnchanged) {
  // This capability list, passed as given, leaves out body markup, and the body at index 4 must
  // arrive verbatim.
  auto server = DbusMock::notification_server("body actions");
  ASSERT_TRUE(server);
  ASSERT_TRUE(notification_permission::send_scan_notification("Quillmere", "Done", "a < b & c"));
  const Calls calls = server->calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at(4), "a < b & c");
}

TEST(Notifications, NoServerIsAnErrorText) {
  // Expects that no mock from an earlier test still holds the name, which the mock destructor's
  // wait provides.
  ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));
  const auto sent = notification_permission::send_scan_notification("Quillmere", "Done", "x");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("couldn't show the notification: ")) << sent.error();
  EXPECT_NE(sent.error().find("org.freedesktop.Notifications"), std::string::npos)
      << sent.error();
}

TEST(RevealItems, AFileIsShownInTheFileManagerNeverOpened) {
  auto file_manager = DbusMock::file_manager();
  ASSERT_TRUE(file_manager);
  test::FakeFs fs;
  fs.add_file("/home/u/run.desktop", 4096);
  fs.add_dir("/home/u/Music");

  // A file is handed to ShowItems as a one-URI list with an empty second argument, and FakeFs
  // records nothing opened.
  ASSERT_TRUE(item_actions::open_path(fs, "/home/u/run.desktop"));
  EXPECT_EQ(file_manager->calls("ShowItems"),
            (Calls{{"['file:///home/u/run.desktop']", ""}}));
  EXPECT_TRUE(fs.opened().empty());

  // A folder opens as a folder; the file manager is not asked.
  ASSERT_TRUE(item_actions::open_path(fs, "/home/u/Music"));
  EXPECT_EQ(fs.opened(), (std::vector<std::string>{"/home/u/Music"}));
  // Still one call: the folder added none.
  EXPECT_EQ(file_manager->calls("ShowItems").size(), 1u);
}

TEST(RevealItems, WithoutAFileManagerTheFoldersParentOpens) {
  ASSERT_FALSE(name_has_owner("org.freedesktop.FileManager1"));
  test::FakeFs fs;
  fs.add_file("/home/u/Downloads/tool.AppImage", 4096);
  // With no file manager the file's containing folder opens instead,
  // "/home/u/Downloads/tool.AppImage" giving "/home/u/Downloads".
  ASSERT_TRUE(item_actions::open_path(fs, "/home/u/Downloads/tool.AppImage"));
  EXPECT_EQ(fs.opened(), (std::vector<std::string>{"/home/u/Downloads"}));
}

// The page's calls through the router: the real file system, a real file,
// the real peers.
TEST_F(ShellTest, APageRevealsItemsAndSendsTheScanNotification) {
  test::TempDir dir;
  // The space and ampersand test URI escaping end to end against file_uri below.
  const std::string script = dir.write("Downloads/setup & run.sh", 100);
  auto file_manager = DbusMock::file_manager();
  auto server = DbusMock::notification_server();
  ASSERT_TRUE(file_manager && server);
  // Set before run_app so the app carries the API and the router that serve the page's invoke
  // calls.
  configure_ = [](shell::App& app) {
    app.manage(api::Api::create());
    lib::install_router(app);
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // Gives run_js's text for the result: a resolved null reads "null", and a rejection reads as
    // its message after "!", as `refused` shows.
    auto invoke = [&](const std::string& name, const Json& args) {
      return run_js(w, "return await window.__QUILLMERE_IPC__.invoke(" + Json(name).dump() +
                           ", " + args.dump() + ");");
    };
    EXPECT_EQ(invoke("open_path", {{"path", script}}), "null");
    EXPECT_EQ(file_manager->calls("ShowItems"), (Calls{{"['" + file_uri(script) + "']", ""}}));

    const std::string refused = "!only absolute paths and web addresses can be opened";
    EXPECT_EQ(invoke("open_path", {{"path", "Downloads/setup & run.sh"}}), refused);
    EXPECT_EQ(invoke("open_path", {{"path", "file://" + script}}), refused);
    EXPECT_EQ(invoke("open_path", {{"path", "smb://server/share"}}), refused);
    EXPECT_EQ(file_manager->calls("ShowItems").size(), 1u);

    EXPECT_EQ(invoke("send_scan_notification",
                     {{"title", "Scan finished"}, {"body", "<i>Photos</i> 12 GB"}}),
              "null");
    const Calls notes = server->calls("Notify");
    ASSERT_EQ(notes.size(), 1u);
    // The page sent only title and body; the app name is filled in on the native side, and the
    // body is escaped as under the default capabilities.
    EXPECT_EQ(notes[0].at(0), "Quillmere");
    EXPECT_EQ(notes[0].at(3), "Scan finished");
    EXPECT_EQ(notes[0].at(4), "&lt;i&gt;Photos&lt;/i&gt; 12 GB");
  });
}

}  // namespace
}  // namespace gui
