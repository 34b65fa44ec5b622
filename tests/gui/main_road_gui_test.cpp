// The product end to end in the real window: the program's start-up, its
// main page and the real back end, run as an unprivileged user under
// setpriv. Start screen, a picked folder, the finished scan checked against
// du, the chart and the contents list, zoom and breadcrumb, a file marked and
// moved to the freedesktop trash, an unreadable folder filled in through the
// administrator re-measure, and the dark theme chosen in the settings window.
// Each step leaves the web view's own snapshot under build/screenshots.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "api/api.h"
#include "elevated/elevated.h"
#include "fs/fs.h"
#include "harness.h"
#include "lib/startup.h"
#include "support/admin_launch_fs.h"
#include "support/fake_analytics.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace gui_app_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using test::current_env;
using test::Ran;
using test::run_program;

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

// What the root test hands the unprivileged run, through its environment.
constexpr const char* kRootVar = "QM_ROAD_ROOT";
constexpr const char* kFullDuVar = "QM_ROAD_FULL_DU";
constexpr const char* kPkexecVar = "QM_ROAD_PKEXEC";
constexpr const char* kShotsVar = "QM_ROAD_SHOTS";
constexpr const char* kChildTest = "MainRoadUnprivileged.TheWholeRoad";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::uint64_t allocated(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t apparent(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Writes what is still in memory under `path` to its disk. Blocks are given
// to written data only then (delayed allocation), and a big file's extent map
// may take a block of its own: until then a file's allocated size is no
// fixed figure.
void flush_to_disk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::syncfs(fd), 0) << path;
  ::close(fd);
}

// `du -sxB1 path` as the calling user: the figure even when some folders
// cannot be read (du then reports them and exits with 1).
std::uint64_t du_bytes(const std::string& path) {
  const Ran ran = run_program({"/usr/bin/du", "-sxB1", path}, current_env(), 60s, true);
  return std::strtoull(ran.out.c_str(), nullptr, 10);
}

std::string self_exe() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The first folder on the way to `path` that other users cannot pass
// through, or empty when there is none.
std::string closed_to_others(const std::string& path) {
  for (stdfs::path p = stdfs::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) return p.string();
    if (p == p.root_path()) break;
  }
  return "";
}

void chown_tree(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  if (!stdfs::is_directory(path) || stdfs::is_symlink(path)) return;
  for (const auto& entry : stdfs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// ---------------------------------------------------------------------------
// The root side: makes the fixture, hands it to an unprivileged run of this
// same executable and judges its exit.

TEST(MainRoad, FromTheStartScreenToTheTrashAndTheDarkTheme) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the program runs as an unprivileged user under setpriv, "
                    "and the stand-in for pkexec is set-user-ID root";
  }
  for (const std::string& needed :
       {self_exe(), std::string(QUILLMERE_BINARY), std::string(QUILLMERE_TEST_SCRATCH) + "/x",
        std::string(QUILLMERE_SCREENSHOTS)}) {
    if (const std::string closed = closed_to_others(needed); !closed.empty()) {
      GTEST_SKIP() << closed << " is closed to other users, so the unprivileged run cannot "
                      "reach the build tree";
    }
  }
  struct statvfs scratch_fs {};
  stdfs::create_directories(QUILLMERE_TEST_SCRATCH);
  if (::statvfs(QUILLMERE_TEST_SCRATCH, &scratch_fs) == 0 && (scratch_fs.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << "the build tree is mounted nosuid, so the stand-in for pkexec cannot act as root";
  }
  // The scanned folder belongs to the user, except one folder only root may read.
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string root = dir.mkdir("road");
  dir.write("road/media/film.mkv", 110u << 20);  // big enough to be an item of its own
  dir.write("road/media/clips/a.mp4", 3u << 20);
  dir.write("road/media/clips/b.mp4", 2u << 20);
  dir.write("road/docs/report.pdf", 4u << 20);
  dir.write("road/docs/notes/todo.txt", 20'000);
  dir.write("road/cache/blob", 1u << 20);
  dir.write("road/readme.txt", 5'000);
  dir.write("road/locked/secret.db", 6u << 20);
  dir.write("road/locked/inner/old.log", 1u << 20);
  chown_tree(root, kUser, kGroup);
  chown_tree(root + "/locked", 0, 0);
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0700), 0);
  flush_to_disk(root);

  // The user's own home, data, configuration and cache folders.
  test::TempDir home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  for (const char* sub : {"data", "config", "cache"}) home.mkdir(sub);
  chown_tree(home.path(), kUser, kGroup);

  // The pkexec stand-in, runnable by the user's group only.
  test::TempDir bin;
  ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
  const std::string pkexec = bin / "pkexec";
  stdfs::copy_file(QUILLMERE_FAKE_PKEXEC, pkexec);
  ASSERT_EQ(::chown(pkexec.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(pkexec.c_str(), 04750), 0);

  const std::string shots = std::string(QUILLMERE_SCREENSHOTS) + "/main-road";
  std::error_code ec;
  stdfs::remove_all(shots, ec);
  stdfs::create_directories(shots);
  chown_tree(shots, kUser, kGroup);

  std::vector<std::string> env;
  for (const auto& e : current_env()) {
    const std::string name = e.substr(0, e.find('='));
    // The user gets a session bus of its own and no runtime folder of root's.
    if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR" || name == "HOME" ||
        name.starts_with("XDG_") || name.starts_with("QM_") || name.starts_with("GTEST_")) {
      continue;
    }
    env.push_back(e);
  }
  env.push_back("HOME=" + home.path());
  env.push_back("XDG_DATA_HOME=" + (home / "data"));
  env.push_back("XDG_CONFIG_HOME=" + (home / "config"));
  env.push_back("XDG_CACHE_HOME=" + (home / "cache"));
  env.push_back(std::string(kRootVar) + "=" + root);
  env.push_back(std::string(kFullDuVar) + "=" + std::to_string(du_bytes(root)));
  env.push_back(std::string(kPkexecVar) + "=" + pkexec);
  env.push_back(std::string(kShotsVar) + "=" + shots);

  const Ran ran = run_program({"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                               "--regid=" + std::to_string(kGroup), "--clear-groups", "--",
                               "/usr/bin/dbus-run-session", "--", self_exe(),
                               std::string("--gtest_filter=") + kChildTest},
                              env, 165s, false);
  EXPECT_EQ(ran.status, 0) << "the unprivileged run failed (its output is above)";
  // The pictures stay readable after the run; the stand-in is gone with `bin`.
  chown_tree(shots, 0, 0);
}

// ---------------------------------------------------------------------------
// The unprivileged side: the program's start-up in this process.

// Saves what the web view shows (its own snapshot of the visible part).
void snapshot(shell::Window& w, const std::string& file) {
  const std::string failed = save_snapshot(w, env_or_empty(kShotsVar) + "/" + file);
  EXPECT_TRUE(failed.empty()) << file << ": " << failed;
}

// The page's script: `true` once `condition` holds.
bool wait_page(shell::Window& w, const std::string& condition,
               std::chrono::milliseconds limit = 30s) {
  return spin_until([&] { return run_js(w, "return !!(" + condition + ");") == "true"; }, limit);
}

Json page_state(shell::Window& w) {
  return Json::parse(run_js(w, "return window.__QUILLMERE_PAGE_STATE__ ?? null;"));
}

// Waits until the store holds a finished scan of `root` (no scan, no
// re-measure running) and answers its state.
Json wait_settled(shell::Window& w, const std::string& root, std::chrono::milliseconds limit = 60s) {
  Json state;
  const bool settled = spin_until(
      [&] {
        state = page_state(w);
        return state.is_object() && state["configuring"] == false && state["computing"] == false &&
               state["adminScanning"] == false && state["rootName"] == root;
      },
      limit);
  EXPECT_TRUE(settled) << state.dump();
  return state;
}

std::string q(const std::string& text) { return Json(text).dump(); }

// The contents list's rows, top to bottom, by full path.
Json row_paths(shell::Window& w) {
  return Json::parse(run_js(
      w, "return [...document.querySelectorAll('.contents-row')].map((r) => r.dataset.path);"));
}

// The children of `folder` drawn in the chart's first ring, widest first
// (arcs of one ring share their radii, so the outline's length orders them
// by angle).
Json ring_by_width(shell::Window& w, const std::string& folder) {
  return Json::parse(run_js(
      w, "const folder = " + q(folder) +
             ";"
             "const arcs = [...document.querySelectorAll('.sunburst .arc')].filter((a) => {"
             "  const p = a.dataset.path;"
             "  if (p.startsWith(folder + '\\u0000')) return true;"
             "  return p.startsWith(folder + '/') && !p.slice(folder.length + 1).includes('/'); });"
             "return arcs.map((a) => [a.dataset.path, a.getTotalLength()])"
             "  .sort((x, y) => y[1] - x[1]).map((x) => x[0]);"));
}

// The node of `path` in `tree`, the back end's tree; null when it has none.
const disk::TreeSnapshot* find_node(const disk::TreeSnapshot& tree, const std::string& path) {
  const disk::TreeSnapshot* node = &tree;
  const std::string root = node->name;
  if (path == root) return node;
  if (!path.starts_with(root + "/")) return nullptr;
  const std::string rel = path.substr(root.size() + 1);
  std::size_t start = 0;
  while (node != nullptr && start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string part = rel.substr(start, end - start);
    const disk::TreeSnapshot* next = nullptr;
    for (const auto& c : node->children) {
      if (c.name == part) next = &c;
    }
    node = next;
    start = end + 1;
  }
  return node;
}

// The size the back end's tree gives `path`; none when it has no such node.
std::optional<std::uint64_t> counted_size(api::Api& api, const std::string& path) {
  const auto answer = api.tree_get();
  if (!answer) return std::nullopt;
  const disk::TreeSnapshot* node = find_node(answer->tree, path);
  if (node == nullptr) return std::nullopt;
  return node->total_size;
}

// The biggest child of `folder` in the back end's own tree.
std::string biggest_child(api::Api& api, const std::string& folder) {
  const auto answer = api.tree_get();
  if (!answer) return "<no tree>";
  const disk::TreeSnapshot* node = find_node(answer->tree, folder);
  if (node == nullptr || node->children.empty()) return "<none>";
  const disk::TreeSnapshot* best = &node->children.front();
  for (const auto& c : node->children) {
    if (c.total_size > best->total_size) best = &c;
  }
  return folder + "/" + best->name;
}

void click(shell::Window& w, const std::string& selector) {
  ASSERT_EQ(run_js(w, "const el = document.querySelector(" + q(selector) +
                          "); if (!el) return 'missing'; el.click(); return true;"),
            "true")
      << selector;
}

std::shared_ptr<const shell::Context> road_context() {
  // The program's configuration (window "main" made at start, its size)
  // around the test build of its page.
  return std::make_shared<const shell::Context>(
      shell::build_context(shell::Assets(gui_app_page::entries())));
}

void the_whole_road() {
  const std::string root = env_or_empty(kRootVar);
  ASSERT_FALSE(root.empty()) << "run only by MainRoad.FromTheStartScreenToTheTrashAndTheDarkTheme";
  ASSERT_NE(::geteuid(), 0u) << "the road must run unprivileged";
  const std::string film = root + "/media/film.mkv";
  const std::string locked = root + "/locked";
  const std::uint64_t film_length = apparent(film);
  const std::uint64_t own_blocks = allocated(root);
  const std::uint64_t full_du = std::strtoull(env_or_empty(kFullDuVar).c_str(), nullptr, 10);
  ASSERT_GT(full_du, 0u);

  auto file_system = std::make_shared<test::AdminLaunchFs>(
      elevated::Launch{env_or_empty(kPkexecVar), std::string(QUILLMERE_BINARY)});
  auto api = std::make_shared<api::Api>(file_system);
  auto provider = std::make_shared<test::FakeProvider>();
  shell::App app(road_context(), 2);
  lib::Options options;
  options.analytics = [provider](shell::App&) { return test::enabled_analytics({provider}); };
  options.crash_hook = false;
  lib::configure(app, api, options);
  app.on_ready([&](shell::App& a) {
    lib::setup(a, api, options);
    // Runs every step; the first failed assertion ends the body.
    [&] {
      shell::Window* main_window = a.window("main");
      ASSERT_NE(main_window, nullptr);
      shell::Window& w = *main_window;
      ASSERT_TRUE(wait_loaded(w));

      // 1. The start screen with this machine's volumes.
      ASSERT_TRUE(wait_page(w, "document.querySelector('.target-option-name')"));
      EXPECT_EQ(run_js(w, "return document.documentElement.dataset.theme;"), R"("light")");
      snapshot(w, "01-start-screen.png");

      // 2. Another folder, through the folder picker's test hook.
      ASSERT_EQ(run_js(w, "window.__QUILLMERE_E2E_PICK_FOLDER__ = () => " + q(root) +
                              ";"
                              "const options = document.querySelectorAll('.target-option');"
                              "options[options.length - 1].click(); return true;"),
                "true");
      ASSERT_TRUE(wait_page(w, "document.querySelector('.start-screen .target-option-selected')"
                               "?.textContent.includes(" + q(root) + ")", 10s));
      snapshot(w, "02-folder-chosen.png");
      click(w, ".start-screen .btn-primary");

      // 3. The scan finishes; its total is what du finds, less the folder's
      // own blocks (du runs as this same user, so it cannot read "locked" either).
      Json state = wait_settled(w, root);
      ASSERT_EQ(state["scanError"], nullptr);
      const std::uint64_t scanned = state["rootTotal"].get<std::uint64_t>();
      EXPECT_EQ(scanned, du_bytes(root) - own_blocks);
      // What the totals lose when the film goes: its size as the scan counted it.
      const std::optional<std::uint64_t> film_counted = counted_size(*api, film);
      ASSERT_TRUE(film_counted.has_value()) << film;
      const std::uint64_t film_bytes = *film_counted;
      ASSERT_TRUE(wait_page(w, "document.querySelector('.sunburst .arc')"));
      snapshot(w, "03-scan-finished.png");

      // 4. The folder this user cannot read is listed as unreadable.
      const std::string locked_row = ".contents-row[data-path=" + q(locked) + "]";
      EXPECT_EQ(run_js(w, "return !!document.querySelector(" + q(locked_row + " .row-name-lock") + ");"),
                "true");
      const Json unreadable = Json::parse(
          run_js(w, "return (await window.__QUILLMERE_IPC__.invoke('tree_unreadable', {}))"
                    ".map((f) => f.path);"));
      EXPECT_EQ(unreadable, Json::array({locked})) << unreadable.dump();

      // 5. The chart and the contents list put the biggest child first.
      const std::string media = biggest_child(*api, root);
      EXPECT_EQ(media, root + "/media");
      Json rows = row_paths(w);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows[0], media) << rows.dump();
      // The arcs grow in as the chart draws: compare them once it is still.
      EXPECT_TRUE(wait_still(w));
      Json ring = ring_by_width(w, root);
      ASSERT_FALSE(ring.empty());
      EXPECT_EQ(ring[0], media) << ring.dump();

      // 6. Into it through the chart, and back with the breadcrumb.
      ASSERT_EQ(run_js(w, "document.querySelector(" + q(".sunburst .arc[data-path=" + q(media) + "]") +
                              ").dispatchEvent(new MouseEvent('click', { bubbles: true }));"
                              "return true;"),
                "true");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.currentPath === " + q(media)));
      ASSERT_TRUE(wait_page(w, "document.querySelector('.contents-row')?.dataset.path === " + q(film)));
      EXPECT_EQ(run_js(w, "return [...document.querySelectorAll('.breadcrumb-button')]"
                          ".map((b) => b.textContent);"),
                Json::array({root, "media"}).dump());
      EXPECT_EQ(ring_by_width(w, media)[0], film);
      EXPECT_TRUE(wait_still(w));  // the zoom's animation
      snapshot(w, "04-zoomed-into-biggest.png");
      click(w, ".breadcrumb-button");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.currentPath === " + q(root)));
      ASSERT_TRUE(wait_page(w, "document.querySelector('.contents-row')?.dataset.path === " + q(media)));
      spin_for(800ms);
      snapshot(w, "05-back-at-root.png");

      // 7. Mark the film from its row (the row zooms into its folder first).
      click(w, ".contents-row[data-path=" + q(media) + "]");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.currentPath === " + q(media)));
      const std::string film_row = ".contents-row[data-path=" + q(film) + "]";
      ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(film_row) + ")"));
      ASSERT_EQ(run_js(w, "document.querySelector(" + q(film_row) + ").focus(); return true;"), "true");
      ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(film_row + " .mark-button") + ")"));
      click(w, film_row + " .mark-button");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.marked.length === 1"));
      EXPECT_EQ(page_state(w)["marked"], Json::array({film}));
      ASSERT_TRUE(wait_page(w, "document.querySelector('.trash-bar')"));
      snapshot(w, "06-marked.png");

      // 8. Confirm: the film goes to this user's trash and the totals drop by its size.
      click(w, ".trash-bar .btn-danger");
      ASSERT_TRUE(wait_page(w, "document.querySelector('[role=dialog] .btn-danger')"));
      snapshot(w, "07-confirm.png");
      click(w, "[role=dialog] .btn-danger");
      const std::string trashed = env_or_empty("XDG_DATA_HOME") + "/Trash/files/film.mkv";
      ASSERT_TRUE(spin_until([&] { return stdfs::exists(trashed); }, 30s)) << trashed;
      EXPECT_FALSE(stdfs::exists(film));
      EXPECT_TRUE(stdfs::exists(env_or_empty("XDG_DATA_HOME") + "/Trash/info/film.mkv.trashinfo"));
      EXPECT_EQ(apparent(trashed), film_length);
      EXPECT_TRUE(spin_until(
          [&] {
            const Json s = page_state(w);
            return s.is_object() && s["rootTotal"] == scanned - film_bytes && s["computing"] == false;
          },
          30s))
          << page_state(w).dump();
      EXPECT_EQ(page_state(w)["marked"], Json::array());
      EXPECT_TRUE(wait_page(w, "!document.querySelector(" + q(film_row) + ")"));
      snapshot(w, "08-trashed.png");
      if (run_js(w, "return !!document.querySelector('.trash-dialog-close');") == "true") {
        click(w, ".trash-dialog-close");
      }

      // 9. The unreadable folder, re-measured with administrator rights
      // (pkexec's stand-in runs the program's helper as root).
      click(w, ".breadcrumb-button");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.currentPath === " + q(root)));
      click(w, locked_row);
      ASSERT_TRUE(wait_page(w, "document.querySelector('.access-actions .access-button')"));
      snapshot(w, "09-unreadable-folder.png");
      click(w, ".access-actions .access-button");
      ASSERT_TRUE(spin_until(
          [&] {
            const Json s = page_state(w);
            return s.is_object() && s["adminScanning"] == false && s["computing"] == false &&
                   s["rootTotal"] != scanned - film_bytes;
          },
          60s))
          << page_state(w).dump() << " error shown: "
          << run_js(w, "return document.querySelector('.access-error')?.textContent ?? null;");
      state = wait_settled(w, root);
      EXPECT_EQ(state["rootTotal"].get<std::uint64_t>(), full_du - own_blocks - film_bytes);
      EXPECT_TRUE(wait_page(w, "!document.querySelector('.access-actions')"));
      EXPECT_EQ(run_js(w, "return (await window.__QUILLMERE_IPC__.invoke('tree_unreadable', {})).length;"),
                "0");
      EXPECT_EQ(run_js(w, "return document.querySelector('.access-error')?.textContent ?? null;"), "null");
      click(w, ".breadcrumb-button");
      ASSERT_TRUE(wait_page(w, "window.__QUILLMERE_PAGE_STATE__.currentPath === " + q(root)));
      EXPECT_EQ(run_js(w, "return !!document.querySelector(" + q(locked_row + " .row-name-lock") + ");"),
                "false");
      EXPECT_TRUE(wait_still(w));
      snapshot(w, "10-remeasured.png");

      // 10. The settings window, from the application menu: dark, and the main page follows.
      g_action_group_activate_action(G_ACTION_GROUP(a.gtk_application()), "menu",
                                     g_variant_new_string("settings"));
      ASSERT_TRUE(spin_until([&] { return a.window("settings") != nullptr; }, 10s));
      shell::Window& settings = *a.window("settings");
      ASSERT_TRUE(wait_loaded(settings));
      ASSERT_TRUE(wait_page(settings, "document.querySelectorAll('.settings-theme button').length === 2"));
      EXPECT_EQ(run_js(settings, "return document.querySelector('.settings-theme button')"
                                 ".getAttribute('aria-pressed');"),
                R"("true")");
      click(settings, ".settings-theme button:nth-of-type(2)");
      EXPECT_TRUE(wait_page(settings, "document.querySelector('.settings-theme button:nth-of-type(2)')"
                                      ".getAttribute('aria-pressed') === 'true'", 10s));
      EXPECT_TRUE(wait_page(w, "document.documentElement.dataset.theme === 'dark'", 10s));
      EXPECT_TRUE(wait_page(settings, "document.documentElement.dataset.theme === 'dark'", 10s));
      EXPECT_TRUE(wait_still(settings));
      EXPECT_TRUE(wait_still(w));
      snapshot(settings, "11-settings-dark.png");
      snapshot(w, "12-main-dark.png");
    }();
    a.request_exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  const int status = app.run();
  lib::detach_listeners(app);
  EXPECT_EQ(status, 0);
}

}  // namespace

// Registered only inside the unprivileged run, so a listing of the tests
// never shows it.
bool register_unprivileged_road() {
  if (std::getenv(kRootVar) == nullptr) return false;
  // Line by line: when the root side ends a run that overstayed its limit,
  // the failures it reported so far still reach the log.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::RegisterTest("MainRoadUnprivileged", "TheWholeRoad", nullptr, nullptr, __FILE__,
                          __LINE__, []() -> ::testing::Test* {
                            struct Road : ::testing::Test {
                              void TestBody() override { the_whole_road(); }
                            };
                            return new Road;
                          });
  return true;
}

}  // namespace gui
