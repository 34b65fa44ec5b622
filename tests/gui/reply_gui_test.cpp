// The answers of a page's calls under bursts, against a data folder on a
// drive that stopped answering: WebKit's reply objects are answered and
// released on the main thread only, each answered once at most, and none
// answered once its App has begun its end, whichever way its call ended
// (answered, dropped unrun by the exit, or finished on a worker the exit
// left behind).
#include <dlfcn.h>
#include <sys/stat.h>

#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "harness.h"
#include "lib/router.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "updates/updates.h"

namespace {

// What the shell did to WebKit's reply objects, seen from between it and
// WebKit: the functions below take the place of WebKit's own for this
// program and pass every call on. Calls from WebKit itself are passed on
// unrecorded.
struct Traffic {
  std::mutex mutex;
  std::thread::id main;
  std::map<WebKitScriptMessageReply*, int> held;  // the shell's references
  std::map<WebKitScriptMessageReply*, int> answers;
  int taken = 0, off_main = 0, answered_twice = 0, answered_late = 0;
  bool views_gone = false;  // the first App's views have gone
  bool recording = false;

  void note_thread() {
    if (std::this_thread::get_id() != main) ++off_main;
  }
};

Traffic& traffic() {
  static Traffic t;
  return t;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether `caller` lies in this program (the shell is linked into it), not in
// WebKit.
bool from_this_program(const void* caller) {
  static const void* const base = [] {
    Dl_info self{};
    dladdr(reinterpret_cast<const void*>(&traffic), &self);
    return self.dli_fbase;
  }();
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fbase == base;
}

}  // namespace

extern "C" {

WebKitScriptMessageReply* webkit_script_message_reply_ref(WebKitScriptMessageReply* reply) {
  static const auto pass = next<WebKitScriptMessageReply* (*)(WebKitScriptMessageReply*)>(
      "webkit_script_message_reply_ref");
  if (from_this_program(__builtin_return_address(0))) {
    Traffic& t = traffic();
    std::lock_guard lock(t.mutex);
    if (t.recording) {
      t.note_thread();
      ++t.taken;
      ++t.held[reply];
      t.answers.erase(reply);  // a new call's, at an address used before
    }
  }
  return pass(reply);
}

void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  static const auto pass =
      next<void (*)(WebKitScriptMessageReply*)>("webkit_script_message_reply_unref");
  if (from_this_program(__builtin_return_address(0))) {
    Traffic& t = traffic();
    std::lock_guard lock(t.mutex);
    if (auto it = t.held.find(reply); it != t.held.end()) {
      t.note_thread();
      if (--it->second == 0) t.held.erase(it);
    }
  }
  pass(reply);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static const auto pass = next<void (*)(WebKitScriptMessageReply*, JSCValue*)>(
      "webkit_script_message_reply_return_value");
  {
    Traffic& t = traffic();
    std::lock_guard lock(t.mutex);
    if (t.held.contains(reply)) {
      t.note_thread();
      if (++t.answers[reply] > 1) ++t.answered_twice;
      if (t.views_gone) ++t.answered_late;
    }
  }
  pass(reply, value);
}

}  // extern "C"

namespace gui {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// The ten commands of a burst: those that read or change the program's own
// files in its data folder first, then others that never touch it.
const char* const kBurst = R"(
  const ipc = window.__QUILLMERE_IPC__;
  const b = window.__burst ??= {calls: 0, answered: 0, dead_answered: 0};
  const dead = new Set(['trash_check', 'ai_set_excluded', 'ai_exclusions']);
  const commands = [
    ['trash_check', {path: ROOT + '/a'}], ['ai_set_excluded', {path: ROOT + '/a', excluded: true}],
    ['ai_exclusions', {}], ['tree_get', {}], ['volumes_list', {}],
    ['update_dismiss', {version: '2.0.0'}], ['scan_progress_bytes', {}], ['trash_summary', {}],
    ['notification_permission', {}], ['is_sandboxed', {}]];
  for (let k = 0; k < 100; k++) {
    for (const [name, args] of commands) {
      b.calls++;
      ipc.invoke(name, args).catch(() => {}).finally(() => {
        b.answered++;
        if (dead.has(name)) b.dead_answered++;
      });
    }
  }
  return b.calls;)";

TEST_F(ShellTest, BurstsAgainstADeadDataFolderTouchWebKitsRepliesOnTheMainThreadOnly) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  const std::string data = dir.symlink(dir.mkdir("live"), "data");
  auto api = api::Api::create();
  api->preferences.configure(data);
  // Bodies blocked on the drive itself for longer than the exit waits for a
  // body, beside those of the burst: the exit leaves their threads behind,
  // and their calls end after their App.
  std::atomic<int> held_started = 0, held_ended = 0;
  configure_ = [&](shell::App& app) {
    app.manage(api);
    app.manage(std::make_shared<updates::Updates>(updates::Updates::Options{}));
    lib::install_router(app);
    app.add_command(
        "hold_on_the_drive",
        [&, path = dead.path() + "/x"](const shell::Invocation&) {
          ++held_started;
          struct stat st {};
          ::stat(path.c_str(), &st);
          ++held_ended;
          return shell::Answer(nullptr);
        },
        shell::Run::Blocking);
  };
  Traffic& t = traffic();
  {
    std::lock_guard lock(t.mutex);
    t.main = std::this_thread::get_id();
    t.recording = true;
  }
  // Lets go of the drive whatever happens, so no worker stays stuck on it.
  struct Release {
    test::DeadMount& dead;
    ~Release() { dead.abort(); }
  } release{dead};

  gpointer first_view = nullptr;
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    first_view = w.web_view();
    g_object_add_weak_pointer(G_OBJECT(first_view), &first_view);
    const std::string ipc = "const ipc = window.__QUILLMERE_IPC__;";
    ASSERT_EQ(run_js(w, ipc + "await ipc.invoke('tree_initialize', {path: " + Json(root).dump() +
                            "}); for (;;) { const s = await ipc.invoke('tree_get');"
                            " if (s && s.completed) return true;"
                            " await new Promise((r) => setTimeout(r, 10)); }"),
              "true");
    // The data folder stops answering.
    std::filesystem::remove(data);
    std::filesystem::create_directory_symlink(dead.path(), data);

    const std::string burst = "const ROOT = " + Json(root).dump() + ";" + kBurst;
    ASSERT_EQ(run_js(w, burst), "1000");
    // Answers come back on the main thread while the folder stays dead.
    EXPECT_TRUE(spin_until([&] { return run_js(w, "return window.__burst.dead_answered") != "0"; },
                           60s, 50ms))
        << "nothing that touched the data folder was answered";
    ASSERT_EQ(run_js(w, burst), "2000");
    EXPECT_EQ(run_js(w, ipc + "ipc.invoke('hold_on_the_drive').catch(() => {});"
                              "ipc.invoke('hold_on_the_drive').catch(() => {}); return true;"),
              "true");
    EXPECT_TRUE(spin_until([&] { return held_started == 2; }, 120s, 10ms))
        << "the held calls did not start";
    // The App ends now, with calls queued behind the held ones.
  });
  EXPECT_EQ(first_view, nullptr) << "the first App's view outlived it";
  {
    std::lock_guard lock(t.mutex);
    t.views_gone = true;
  }
  // The drive answers again (with an error): the bodies the exit left
  // behind end now, after their App.
  dead.abort();
  ASSERT_TRUE(test::eventually([&] { return held_ended == 2; }, 30s));

  // A later App turns the same main loop: whatever the first one's calls
  // left for it arrives there.
  configure_ = {};
  run_app([&](shell::App& app) {
    open(app, "main");
    EXPECT_TRUE(spin_until(
        [&] {
          std::lock_guard lock(t.mutex);
          return t.held.empty();
        },
        30s, 10ms))
        << "replies never released";
  });
  std::lock_guard lock(t.mutex);
  t.recording = false;
  EXPECT_GE(t.taken, 2002);
  EXPECT_EQ(t.off_main, 0) << "WebKit's replies touched off the main thread";
  EXPECT_EQ(t.answered_twice, 0);
  EXPECT_EQ(t.answered_late, 0) << "replies answered after their App's views had gone";
}

}  // namespace
}  // namespace gui
