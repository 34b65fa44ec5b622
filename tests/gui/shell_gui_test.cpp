// The real shell under Xvfb: pages served from our scheme, IPC, channels,
// events between windows, shared local storage, the origin and permission
// checks, and the single-instance guard.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <algorithm>
#include <chrono>

#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "locale_texts.h"
#include "support/fake_analytics.h"
#include "support/own_process.h"
#include "util/glib_ref.h"
#include "volumes/volumes.h"

using namespace std::chrono_literals;

// A command can arm its own thread so that the next large allocation fails,
// as it would when memory runs out while a huge answer is written.
namespace {
thread_local std::size_t fail_allocation_from = 0;  // 0: never
}  // namespace

void* operator new(std::size_t size) {
  if (fail_allocation_from != 0 && size >= fail_allocation_from) {
    fail_allocation_from = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The library's std::stable_sort takes its buffer from the nothrow form and
// hands it back through the plain sized delete below, so that form must
// allocate with malloc too; left to the sanitizer's own, the pair mismatches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
// Paired with the operator new above (the compiler cannot see that it
// allocates with malloc), so a sanitizer sees matching calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace gui {
namespace {

using shell::Answer;
using shell::Invocation;
using shell::Json;

TEST_F(ShellTest, InvokeAnswersValuesAndErrorTexts) {
  configure_ = [](shell::App& app) {
    app.add_command("echo", [](const Invocation& call) -> Answer { return call.args(); });
    app.add_command("fail", [](const Invocation&) -> Answer {
      return std::unexpected<std::string>("it went wrong");
    });
    app.add_command("throws", [](const Invocation&) -> Answer {
      throw std::runtime_error("boom");
    });
    app.add_command(
        "whoami", [](const Invocation& call) -> Answer { return call.window_label(); },
        shell::Run::Inline);
    app.add_command("nothing", [](const Invocation&) -> Answer { return nullptr; });
    app.add_command("ordered", [](const Invocation&) -> Answer {
      nlohmann::ordered_json answer;
      answer["zebra"] = 1;
      answer["apple"] = {{"y", 2}, {"x", 3}};
      return answer;
    });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const auto ipc = std::string("const ipc = window.__QUILLMERE_IPC__;");
    EXPECT_EQ(Json::parse(run_js(w, ipc + "return await ipc.invoke('echo', {a: [1, 'x'], b: null});")),
              Json::parse(R"({"a": [1, "x"], "b": null})"));
    // A rejection carries the command's text itself, not an error object.
    EXPECT_EQ(run_js(w, ipc + "try { await ipc.invoke('fail', {}); return 'resolved'; }"
                              " catch (e) { return typeof e + ':' + e; }"),
              R"("string:it went wrong")");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('whoami');"), R"("main")");
    // An answer's fields reach the page in the order the body built them.
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('ordered');"),
              R"({"zebra":1,"apple":{"y":2,"x":3}})");
    // Answers travel as text: non-ASCII, line separators, quotes, backslashes,
    // null and a large answer all arrive as they were.
    const std::string odd = "\u00fcn\u00ef \u2014 \u65e5\u672c \u2028 \"q\" \\ </script>";
    EXPECT_EQ(Json::parse(run_js(w, ipc + "return await ipc.invoke('echo', {s: " + Json(odd).dump() +
                                        "});"))["s"],
              odd);
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('nothing');"), "null");
    EXPECT_EQ(run_js(w, ipc + "const big = Array.from({ length: 50000 }, (_, i) => 'item ' + i);"
                              "const back = await ipc.invoke('echo', { big });"
                              "return back.big.length === big.length && back.big[49999] === 'item 49999';"),
              "true");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('nope');"), "!Command nope not found");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('throws');"), "!command throws panicked");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('plugin:app|version');"), R"("1.0.2")");
  });
}

TEST_F(ShellTest, AnAnswerThatCannotBeWrittenIsStillAnswered) {
  // The answer is built first; only writing it out for the page fails.
  auto huge = [](const Invocation&) -> Answer {
    Answer answer = nlohmann::ordered_json(std::string(4 << 20, 'x'));
    fail_allocation_from = 1 << 20;
    return answer;
  };
  configure_ = [&](shell::App& app) {
    app.add_command("huge", huge);
    app.add_command("huge_inline", huge, shell::Run::Inline);
    app.add_command("echo", [](const Invocation& call) -> Answer { return call.args(); });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    const auto ipc = std::string("const ipc = window.__QUILLMERE_IPC__;");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('huge');"), "!command huge panicked");
    EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('huge_inline');"),
              "!command huge_inline panicked");
    // Every worker is still there for the next calls.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(run_js(w, ipc + "return await ipc.invoke('echo', {i: " + std::to_string(i) + "});"),
                "{\"i\":" + std::to_string(i) + "}");
  });
}

TEST_F(ShellTest, BlockingCommandsLeaveTheTaskWorkersFree) {
  // More waiting bodies than the test app has task workers (two).
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int waiting = 0;
  configure_ = [&](shell::App& app) {
    app.add_command(
        "wait",
        [&](const Invocation&) -> Answer {
          std::unique_lock lock(mutex);
          ++waiting;
          changed.notify_all();
          changed.wait(lock, [&] { return released; });
          return "released";
        },
        shell::Run::Blocking);
    app.add_command("echo", [](const Invocation& call) -> Answer { return call.args(); });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, "window.waits = [1, 2, 3].map(() => "
                        "window.__QUILLMERE_IPC__.invoke('wait')); return true;"),
              "true");
    EXPECT_TRUE(spin_until([&] {
      std::lock_guard lock(mutex);
      return waiting == 3;
    })) << "the blocking bodies run side by side";
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('echo', {a: 1});"),
              R"({"a":1})");
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    EXPECT_EQ(run_js(w, "return await Promise.all(window.waits);"),
              R"(["released","released","released"])");
  });
}

// A reply that comes after run_js gave up is dropped, and the next call gets
// its own answer (a sanitizer build catches a late write into a returned frame).
TEST_F(ShellTest, AScriptReplyAfterTheTimeLimitIsDropped) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, "await new Promise((r) => setTimeout(r, 400)); return 'late';", 50ms), "!timed out");
    spin_for(800ms);
    EXPECT_EQ(run_js(w, "return 'next';"), R"("next")");
  });
}

TEST_F(ShellTest, ChannelStreamsMessagesInOrder) {
  configure_ = [](shell::App& app) {
    app.add_command("count", [](const Invocation& call) -> Answer {
      auto channel = call.channel("onProgress");
      if (!channel) return std::unexpected<std::string>(channel.error());
      for (int i = 1; i <= 3; ++i) channel->send(Json{{"n", i}});
      return "done";
    });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, R"(
      const ipc = window.__QUILLMERE_IPC__;
      const got = [];
      let wake;
      const three = new Promise((r) => (wake = r));
      const id = ipc.transformCallback((m) => { got.push(m.n); if (got.length === 3) wake(); });
      const answer = await ipc.invoke('count', {onProgress: {__channel: id}});
      const before = got.length;  // messages sent before the answer arrive before it
      await three;
      return {answer, before, got};)"),
              R"({"answer":"done","before":3,"got":[1,2,3]})");
    // Without the channel the body's own refusal comes back.
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('count', {});"),
              "!command count missing channel argument onProgress");
  });
}

// Listens in the page; events land in window.events.
const char* LISTEN = R"(
  const ipc = window.__QUILLMERE_IPC__;
  window.events = window.events || [];
  const handler = ipc.transformCallback((e) => window.events.push([e.event, e.payload]));
  return await ipc.invoke('plugin:event|listen', {event: NAME, handler});)";

std::string listen_js(const std::string& name) {
  std::string s = LISTEN;
  s.replace(s.find("NAME"), 4, "'" + name + "'");
  return s;
}

TEST_F(ShellTest, EventsReachListenersInEveryWindow) {
  run_app([&](shell::App& app) {
    auto& main = open(app, "main");
    auto& settings = open(app, "settings");
    const std::string main_listener = run_js(main, listen_js("ping"));
    ASSERT_FALSE(main_listener.starts_with("!")) << main_listener;
    ASSERT_FALSE(run_js(settings, listen_js("ping")).starts_with("!"));
    ASSERT_FALSE(run_js(settings, listen_js("only-settings")).starts_with("!"));

    // From a page to every window, the sender's included.
    EXPECT_EQ(run_js(main, "return await window.__QUILLMERE_IPC__.invoke('plugin:event|emit',"
                           " {event: 'ping', payload: {n: 7}});"),
              "null");
    auto received = [](shell::Window& w) { return run_js(w, "return window.events;"); };
    EXPECT_TRUE(spin_until([&] { return received(settings) != "[]"; }, 10s));
    EXPECT_TRUE(spin_until([&] { return received(main) != "[]"; }, 10s));
    EXPECT_EQ(received(main), R"([["ping",{"n":7}]])");
    EXPECT_EQ(received(settings), R"([["ping",{"n":7}]])");

    // From the native side to one window, then to all; an unlistened
    // listener hears nothing more.
    app.emit_to("settings", "only-settings", "hello");
    EXPECT_EQ(run_js(main, "return await window.__QUILLMERE_IPC__.invoke('plugin:event|unlisten',"
                           " {event: 'ping', eventId: " + main_listener + "});"),
              "null");
    app.emit("ping", nullptr);
    EXPECT_TRUE(spin_until([&] { return received(settings).find("null") != std::string::npos; }, 10s));
    EXPECT_EQ(received(settings), R"([["ping",{"n":7}],["only-settings","hello"],["ping",null]])");
    EXPECT_EQ(received(main), R"([["ping",{"n":7}]])");
  });
}

// The page-side helpers of web/src/shell, as the front end uses them.
TEST_F(ShellTest, PageHelpersDriveTheShell) {
  configure_ = [](shell::App& app) {
    app.add_command("download", [](const Invocation& call) -> Answer {
      auto progress = call.channel("onProgress");
      if (!progress) return std::unexpected<std::string>(progress.error());
      for (int i = 1; i <= 3; ++i) progress->send(Json{{"downloaded", i * 10}, {"total", 30}});
      return nullptr;
    });
    app.add_command("refuse", [](const Invocation&) -> Answer {
      return std::unexpected<std::string>("a scan is already running");
    });
  };
  run_app([&](shell::App& app) {
    auto& main = open(app, "main");
    auto& settings = open(app, "settings");
    EXPECT_EQ(run_js(main, "return shellApi.isShell();"), "true");
    EXPECT_EQ(run_js(main, "return await shellApi.getVersion();"), R"("1.0.2")");
    EXPECT_EQ(run_js(main, "try { await shellApi.invoke('refuse'); } catch (e) { return e; }"),
              R"("a scan is already running")");
    EXPECT_EQ(run_js(main, R"(
      const got = [];
      let all;
      const done = new Promise((r) => (all = r));
      const channel = new shellApi.Channel((m) => { got.push(m); if (got.length === 3) all(); });
      await shellApi.invoke('download', {onProgress: channel});
      await done;
      return got.map((m) => m.downloaded);)"),
              "[10,20,30]");

    // listen / emit / emitTo / unlisten between the two windows.
    const char* listen = R"(
      window.heard = [];
      window.stop = await shellApi.listen('preferences-changed', (e) => window.heard.push(e.payload));
      return true;)";
    ASSERT_EQ(run_js(main, listen), "true");
    ASSERT_EQ(run_js(settings, listen), "true");
    EXPECT_EQ(run_js(settings, "await shellApi.emit('preferences-changed', {theme: 'dark'}); return 1;"),
              "1");
    auto heard = [](shell::Window& w) { return run_js(w, "return window.heard;"); };
    EXPECT_TRUE(spin_until([&] { return heard(main) != "[]" && heard(settings) != "[]"; }, 10s));
    EXPECT_EQ(run_js(main, "window.stop(); await shellApi.emitTo('settings',"
                           " 'preferences-changed', {language: 'de'}); return 1;"),
              "1");
    EXPECT_EQ(run_js(main, "await shellApi.emit('preferences-changed', {theme: 'light'}); return 1;"),
              "1");
    EXPECT_TRUE(spin_until([&] { return heard(settings).find("light") != std::string::npos; }, 10s));
    EXPECT_EQ(heard(main), R"([{"theme":"dark"}])");
    EXPECT_EQ(heard(settings), R"([{"theme":"dark"},{"language":"de"},{"theme":"light"}])");

    EXPECT_EQ(run_js(main, "await shellApi.clipboard.writeText('copied'); return 1;"), "1");
    EXPECT_EQ(run_js(main, "await shellApi.currentWindow.setProgressBar({status: 'normal',"
                           " progress: 5}); return await shellApi.currentWindow.isFocused();")
                  .find('!'),
              std::string::npos);
    EXPECT_EQ(run_js(main, R"(
      const icon = await shellApi.Image.new(new Uint8Array(4 * 4 * 4), 4, 4);
      const menu = await shellApi.Menu.new([{text: 'Copy path', icon}, {separator: true}]);
      return [typeof icon.rid, typeof menu.rid];)"),
              R"(["number","number"])");
    EXPECT_EQ(run_js(settings, "await shellApi.currentWindow.hide(); return 1;"), "1");
    EXPECT_FALSE(settings.is_visible());
  });
}

TEST_F(ShellTest, WindowsShareLocalStorage) {
  run_app([&](shell::App& app) {
    auto& main = open(app, "main");
    auto& settings = open(app, "settings", "index.html?settings");
    EXPECT_EQ(run_js(main, "localStorage.setItem('quillmere.theme', 'dark'); return location.origin;"),
              R"("quillmere://localhost")");
    EXPECT_TRUE(spin_until(
        [&] { return run_js(settings, "return localStorage.getItem('quillmere.theme');") == R"("dark")"; },
        10s));
  });
}

TEST_F(ShellTest, LocalStorageIsKeptInTheDataFolderAcrossRuns) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    run_js(w, "localStorage.setItem('i18nextLng', 'de'); return null;");
  });
  std::string seen;
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    seen = run_js(w, "return localStorage.getItem('i18nextLng');");
  });
  EXPECT_EQ(seen, R"("de")");
  EXPECT_TRUE(std::filesystem::exists(*home_ / "data/com.quillmere/webview"));
}

TEST_F(ShellTest, PagesOfOtherOriginsGetNoAnswer) {
  std::atomic<int> calls{0};
  configure_ = [&](shell::App& app) {
    app.add_command("probe", [&](const Invocation&) -> Answer {
      ++calls;
      return "answered";
    });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // Control: our own page gets its answer.
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('probe');"), R"("answered")");
    ASSERT_EQ(calls.load(), 1);

    // A sandboxed frame has an opaque origin: no IPC global, no handler, and
    // no way to reach our document.
    EXPECT_EQ(run_js(w, R"(
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.srcdoc = `<script>
        const seen = {
          global: typeof window.__QUILLMERE_IPC__,
          handler: typeof (window.webkit && window.webkit.messageHandlers &&
                           window.webkit.messageHandlers.quillmere),
        };
        try {
          parent.document.dispatchEvent(new CustomEvent('quillmere-ipc-call',
              {detail: JSON.stringify({id: 1, cmd: 'probe', args: {}})}));
          seen.parent = 'reached';
        } catch (e) { seen.parent = 'blocked'; }
        parent.postMessage(seen, '*');
      </script>`;
      const seen = new Promise((r) => addEventListener('message', (e) => r(e.data), {once: true}));
      document.body.append(frame);
      return await seen;)"),
              R"({"global":"undefined","handler":"undefined","parent":"blocked"})");

    // Navigating the window to another origin is refused outright...
    webkit_web_view_load_html(w.web_view(), "<html><body>elsewhere</body></html>",
                              "http://127.0.0.1:9/");
    ASSERT_TRUE(wait_loaded(w));
    EXPECT_EQ(run_js(w, "return location.origin;"), R"("quillmere://localhost")");

    // ...and were such a page to get in anyway (the policy switched off
    // here), it still finds no way to the handler.
    const gulong blocked = g_signal_handlers_block_matched(
        w.web_view(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, &w);
    ASSERT_EQ(blocked, 1u);
    webkit_web_view_load_html(w.web_view(), "<html><body>elsewhere</body></html>",
                              "http://127.0.0.1:9/");
    ASSERT_TRUE(spin_until([&] {
      const char* uri = webkit_web_view_get_uri(w.web_view());
      return uri != nullptr && std::string_view(uri) == "http://127.0.0.1:9/" &&
             !webkit_web_view_is_loading(w.web_view());
    }));
    EXPECT_EQ(run_js(w, "return location.href;"), R"("http://127.0.0.1:9/")");
    EXPECT_EQ(run_js(w, R"(
      document.dispatchEvent(new CustomEvent('quillmere-ipc-call',
          {detail: JSON.stringify({id: 1, cmd: 'probe', args: {}})}));
      return [typeof window.__QUILLMERE_IPC__,
              typeof (window.webkit && window.webkit.messageHandlers &&
                      window.webkit.messageHandlers.quillmere)];)"),
              R"(["undefined","undefined"])");
    spin_for(500ms);
    EXPECT_EQ(calls.load(), 1);
  });
}

TEST_F(ShellTest, AHostileMessageIsRefusedAndTheWindowKeepsAnswering) {
  std::atomic<int> calls{0};
  configure_ = [&](shell::App& app) {
    app.add_command("probe", [&](const Invocation&) -> Answer {
      ++calls;
      return "answered";
    });
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    // The raw text goes to the bridge as the page's own script would send
    // it, without the page building (or refusing to build) the value.
    const std::string send = R"(
      const send = (text) => new Promise((resolve) => {
        const id = JSON.parse(text).id;
        const seen = (e) => {
          const m = JSON.parse(e.detail);
          if (m.id !== id) return;
          document.removeEventListener('quillmere-ipc-reply', seen);
          resolve(m);
        };
        document.addEventListener('quillmere-ipc-reply', seen);
        document.dispatchEvent(new CustomEvent('quillmere-ipc-call', {detail: text}));
      });)";
    // 100,000 levels in 200 KB.
    EXPECT_EQ(run_js(w, send + R"(
      const depth = 100000;
      const text = '{"id":7,"cmd":"probe","args":{"x":' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
      return (await send(text)).err;)"),
              R"("malformed IPC message: nested more than 128 levels deep")");
    EXPECT_EQ(calls.load(), 0);

    // A name of a megabyte comes back cut.
    const std::string unknown = run_js(w, send + R"(
      return (await send('{"id":8,"cmd":"' + 'n'.repeat(1000000) + '"}')).err;)");
    EXPECT_LT(unknown.size(), 1024u);
    EXPECT_EQ(unknown.rfind("\"Command nnnn", 0), 0u) << unknown;

    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('probe');"), R"("answered")");
    EXPECT_EQ(calls.load(), 1);
  });
}

TEST_F(ShellTest, ExternalLinksGoToTheDefaultBrowserNotTheWindow) {
  // GIO finds the default browser below the base folders GLib read first in
  // the process: those of this test only in a process of its own.
  if (!test::in_own_process()) return;
  // A stand-in browser registered for https and mailto records each address
  // it is handed, one argument per launch.
  const std::string opened = *home_ / "opened";
  const std::string script = *home_ / "fakebrowser.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nprintf '%%s|%%s\\n' \"$#\" \"$1\" >> '%s'\n", opened.c_str());
    std::fclose(f);
    chmod(script.c_str(), 0755);
  }
  home_->mkdir("data/applications");
  {
    std::FILE* f = std::fopen((*home_ / "data/applications/fakebrowser.desktop").c_str(), "w");
    std::fprintf(f, "[Desktop Entry]\nType=Application\nName=Fake\nExec=%s %%u\n"
                 "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n", script.c_str());
    std::fclose(f);
  }
  home_->mkdir("config");
  {
    std::FILE* f = std::fopen((*home_ / "config/mimeapps.list").c_str(), "w");
    std::fprintf(f, "[Default Applications]\nx-scheme-handler/https=fakebrowser.desktop\n"
                 "x-scheme-handler/mailto=fakebrowser.desktop\n");
    std::fclose(f);
  }
  auto lines = [&] {
    std::vector<std::string> out;
    if (std::FILE* f = std::fopen(opened.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) out.emplace_back(buf, std::strcspn(buf, "\n"));
      std::fclose(f);
    }
    return out;
  };
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    run_js(w, R"(
      const link = (href, target) => {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        document.body.append(a);
        a.click();
      };
      link('https://example.invalid/page?q=$(id);x');
      link('mailto:help@example.invalid', '_blank');
      location.href = 'https://example.invalid/scripted';
      return null;)");
    EXPECT_TRUE(spin_until([&] { return lines().size() >= 2; }, 20s));
    spin_for(300ms);
    EXPECT_EQ(run_js(w, "return location.href;"), R"("quillmere://localhost/index.html")");
  });
  auto got = lines();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"1|https://example.invalid/page?q=$(id);x",
                                           "1|mailto:help@example.invalid"}));
}

TEST_F(ShellTest, PluginCommandsFollowThePermissionTable) {
  configure_ = [](shell::App& app) {
    app.add_command("echo", [](const Invocation& call) -> Answer { return call.args(); });
  };
  run_app([&](shell::App& app) {
    auto& settings = open(app, "settings");
    auto& other = open(app, "other");
    auto call = [](shell::Window& w, const std::string& cmd) {
      return run_js(w, "return await window.__QUILLMERE_IPC__.invoke('" + cmd + "', {});");
    };
    EXPECT_EQ(call(settings, "plugin:app|version"), R"("1.0.2")");
    EXPECT_EQ(call(settings, "plugin:window|close"),
              R"(!plugin:window|close not allowed on window "settings")");
    EXPECT_EQ(call(settings, "plugin:window|set_title"),
              R"(!plugin:window|set_title not allowed on window "settings")");
    EXPECT_EQ(call(settings, "plugin:clipboard-manager|read_text"),
              R"(!plugin:clipboard-manager|read_text not allowed on window "settings")");
    EXPECT_EQ(call(settings, "plugin:notification|notify"),
              R"(!plugin:notification|notify not allowed on window "settings")");
    // A label in no grant: every plug-in command refused, application
    // commands still answered.
    EXPECT_EQ(call(other, "plugin:app|version"),
              R"(!plugin:app|version not allowed on window "other")");
    EXPECT_EQ(call(other, "plugin:event|listen"),
              R"(!plugin:event|listen not allowed on window "other")");
    EXPECT_EQ(call(other, "echo"), "{}");
    // Granted and carried out: hide hides the calling window.
    EXPECT_TRUE(settings.is_visible());
    EXPECT_EQ(call(settings, "plugin:window|hide"), "null");
    EXPECT_FALSE(settings.is_visible());
    // What a second launch does to a window: a hidden one is not shown.
    settings.unminimize();
    settings.focus();
    spin_for(100ms);
    EXPECT_FALSE(settings.is_visible());
    settings.show();
    EXPECT_TRUE(settings.is_visible());
  });
}

TEST_F(ShellTest, SchemeServesOnlyTableKeysWithoutPolicyHeader) {
  run_app([&](shell::App& app) {
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, R"(
      const probe = async (path) => {
        const r = await fetch(path);
        return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];
      };
      return [await probe('/index.html'), await probe('/index.html?settings#x'),
              await probe('/'), await probe('/assets/missing.js'), await probe('/INDEX.HTML')];)"),
              R"([[200,"text/html",null],[200,"text/html",null],[404,"text/plain",null],)"
              R"([404,"text/plain",null],[404,"text/plain",null]])");
    EXPECT_EQ(run_js(w, "return document.title;"), R"("shell test page")");
  });
}

TEST_F(ShellTest, SecondLaunchActivatesTheFirstAndExitsZero) {
  std::vector<std::string> handed;
  int second_status = -1;
  configure_ = [&](shell::App& app) {
    app.on_second_instance([&](shell::App&, const shell::SecondLaunch& launch) {
      handed = launch.arguments;
    });
  };
  run_app([&](shell::App&) {
    GError* error = nullptr;
    GSubprocess* second = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, QUILLMERE_BINARY,
                                           "--from-test", nullptr);
    ASSERT_NE(second, nullptr) << (error ? error->message : "");
    bool finished = false;
    g_subprocess_wait_async(
        second, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &finished);
    EXPECT_TRUE(spin_until([&] { return finished && !handed.empty(); }, 60s));
    if (finished && g_subprocess_get_if_exited(second)) {
      second_status = g_subprocess_get_exit_status(second);
    }
    g_object_unref(second);
  });
  EXPECT_EQ(second_status, 0);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1], "--from-test");
}

TEST_F(ShellTest, ExitRequestsCanBeHeldAndReissued) {
  // The pattern start-up uses: hold every request until a shutdown task has
  // run once, then re-issue the first request's status.
  std::atomic<int> stage{0};
  std::atomic<int> seen{0};
  std::optional<int> first_status;
  shell::App app(test_context(), 2);
  app.on_close_requested([](shell::App& a, shell::Window&) {
    a.request_exit(5);
    return shell::CloseAction::Close;
  });
  app.on_exit_requested([&](shell::App& a, shell::ExitRequest& request) {
    ++seen;
    if (stage.load() == 2) return;
    request.prevent();
    int expected = 0;
    if (!stage.compare_exchange_strong(expected, 1)) return;
    first_status = request.status();
    a.tasks().spawn([&a, &stage, &seen, status = request.status()] {
      // A shutdown that outlasts the second request.
      while (seen.load() < 2) std::this_thread::yield();
      stage.store(2);
      a.request_exit(status);
    });
  });
  app.on_ready([](shell::App& a) {
    auto w = a.create_window({.label = "main", .title = "t"});
    ASSERT_TRUE(w.has_value());
    (*w)->close();  // the hook asks for 5; the last window gone asks again
  });
  const int status = app.run();
  EXPECT_EQ(first_status, 5);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(seen.load(), 3);
}

TEST_F(ShellTest, MainWindowFromTheConfiguration) {
  run_app([&](shell::App& app) {
    const shell::Context real = shell::build_context(shell::Assets());
    auto created = app.create_window(real.windows.at(0));
    ASSERT_TRUE(created.has_value());
    shell::Window& w = **created;
    EXPECT_EQ(w.title(), "Quillmere");
    EXPECT_TRUE(spin_until([&] { return w.inner_size() == std::pair(900, 610); }, 10s))
        << w.inner_size().first << "x" << w.inner_size().second;
    gtk_window_resize(GTK_WINDOW(w.gtk_window()), 300, 200);
    spin_for(300ms);
    EXPECT_GE(w.inner_size().first, 700);
    EXPECT_GE(w.inner_size().second, 560);
    // The compiled-in icon is every window's default icon.
    GList* icons = gtk_window_get_default_icon_list();
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
    g_list_free(icons);
    // A second window of the same label is refused.
    EXPECT_FALSE(app.create_window(real.windows.at(0)).has_value());
  });
}

TEST_F(ShellTest, ThemeAppliesToTheWholeApplication) {
  run_app([&](shell::App& app) {
    auto dark = [] {
      gboolean value = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &value, nullptr);
      return value == TRUE;
    };
    const bool desktop = dark();
    app.set_theme(true);
    EXPECT_TRUE(dark());
    app.set_theme(false);
    EXPECT_FALSE(dark());
    app.set_theme(std::nullopt);  // back to the desktop's choice
    EXPECT_EQ(dark(), desktop);

    // Each change of the setting reloads GTK's theme: asking for the theme
    // already in force (as every page does when it starts) changes nothing.
    int changes = 0;
    const gulong id = g_signal_connect_swapped(
        gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](int* n) { ++*n; }), &changes);
    app.set_theme(std::nullopt);
    app.set_theme(desktop);
    EXPECT_EQ(changes, 0);
    app.set_theme(!desktop);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dark(), !desktop);
    g_signal_handler_disconnect(gtk_settings_get_default(), id);
    app.set_theme(std::nullopt);
  });
}

TEST_F(ShellTest, SharedStateByTypeKeepsTheFirstValue) {
  struct Facade {
    int n;
  };
  configure_ = [](shell::App& app) {
    EXPECT_TRUE(app.manage(std::make_shared<Facade>(Facade{1})));
    EXPECT_FALSE(app.manage(std::make_shared<Facade>(Facade{2})));
    app.add_command("facade", [](const Invocation& call) -> Answer {
      auto facade = call.app().state<Facade>();
      if (!facade) return std::unexpected<std::string>("no facade");
      return facade->n;
    });
  };
  run_app([&](shell::App& app) {
    EXPECT_EQ(app.state<std::string>(), nullptr);
    auto& w = open(app, "main");
    EXPECT_EQ(run_js(w, "return await window.__QUILLMERE_IPC__.invoke('facade');"), "1");
  });
}

namespace {

// Runs this test program again with "--child-argument" and `env` added to
// its environment, and answers its exit status (nullopt, with a failure
// recorded, when it could not run or did not exit). A restart is quiet: what
// the child (and what it started) printed to its error output fails the test.
std::optional<int> run_child(std::initializer_list<std::pair<const char*, std::string>> env) {
  util::GRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE));
  for (const auto& [name, value] : env)
    g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
  GError* raw_error = nullptr;
  util::GRef<GSubprocess> child(g_subprocess_launcher_spawn(launcher.get(), &raw_error,
                                                            "/proc/self/exe", "--child-argument",
                                                            nullptr));
  util::GErrorPtr error(raw_error);
  if (!child) {
    ADD_FAILURE() << "cannot start the child: " << (error ? error->message : "");
    return std::nullopt;
  }
  char* printed = nullptr;
  if (!g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, nullptr, &printed, nullptr) ||
      !g_subprocess_get_if_exited(child.get())) {
    g_free(printed);
    ADD_FAILURE() << "the child did not exit";
    return std::nullopt;
  }
  util::GMem<char> owned(printed);
  EXPECT_EQ(std::string(printed != nullptr ? printed : ""), "");
  return g_subprocess_get_exit_status(child.get());
}

}  // namespace

TEST_F(ShellTest, RestartStartsTheProgramAgain) {
  // The second run (after the restart, which kept the arguments) exits with
  // its run count; the restarted process became the primary instance again.
  EXPECT_EQ(run_child({{"QM_RESTART_COUNTER", *home_ / "runs"}}), 2);
}

TEST_F(ShellTest, RestartCanStartAnotherProgramWithTheSameArguments) {
  // What an updated AppImage relies on: the new file starts, not this one.
  const std::string marker = *home_ / "started";
  const std::string program = *home_ / "new-version";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho \"$0 $*\" > '" << marker << "'\nexit 7\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  EXPECT_EQ(run_child({{"QM_RESTART_COUNTER", *home_ / "runs"}, {"QM_RESTART_PROGRAM", program}}), 7);
  std::ifstream started(marker);
  std::string line;
  std::getline(started, line);
  EXPECT_EQ(line, program + " --child-argument");
}

TEST(ProgramPage, TheStartScreenRendersFromTheEmbeddedBuild) {
  // The program's own page and start-up: its module script, style sheet and
  // fonts load from our scheme (crossorigin requests, hence the CORS-enabled
  // registration), and the start screen lists this machine's volumes.
  test::TempDir home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  auto context = shell::context_thread(shell::Assets(shell::embedded::entries()));
  ASSERT_TRUE(context.has_value());
  std::vector<std::string> volumes;
  for (const auto& v : volumes::list()) volumes.push_back(v.name);
  if (volumes.empty()) volumes.push_back(locale_text("en", "app.targetWholeDisk"));
  volumes.push_back(locale_text("en", "app.targetOther"));
  std::string version = locale_text("en", "app.version");
  version.replace(version.find("{{version}}"), 11, (*context)->package.version.text);

  auto api = api::Api::create();
  auto provider = std::make_shared<test::FakeProvider>();
  shell::App app(*context, 2);
  lib::Options options;
  options.analytics = [provider](shell::App&) { return test::enabled_analytics({provider}); };
  options.crash_hook = false;
  lib::configure(app, api, options);
  app.on_ready([&](shell::App& a) {
    shell::Window* main = a.window("main");  // created from the configuration
    ASSERT_NE(main, nullptr);
    lib::setup(a, api, options);
    ASSERT_TRUE(wait_loaded(*main));
    EXPECT_EQ(webkit_web_view_get_uri(main->web_view()), std::string("quillmere://localhost/index.html"));
    EXPECT_TRUE(spin_until([&] {
      return run_js(*main, "return document.querySelectorAll('.start-screen .target-option').length;") !=
             "0";
    }, 30s));
    EXPECT_EQ(run_js(*main, "return document.querySelector('.start-screen h1')?.textContent ?? null;"),
              Json(locale_text("en", "app.heroTitle")).dump());
    EXPECT_TRUE(spin_until([&] {
      return run_js(*main, "return document.querySelector('.start-version')?.textContent ?? null;") ==
             Json(version).dump();
    }, 10s)) << run_js(*main, "return document.querySelector('.start-version')?.textContent ?? null;");
    EXPECT_EQ(Json::parse(run_js(*main,
                                 "return [...document.querySelectorAll('.target-option-name')]"
                                 ".map((e) => e.textContent);")),
              Json(volumes));

    // Every script and style sheet came from our scheme, and the style
    // sheet's rules reached the page.
    EXPECT_EQ(run_js(*main,
                     "const urls = [...document.querySelectorAll('script[src]')].map((e) => e.src)"
                     ".concat([...document.styleSheets].map((s) => s.href).filter(Boolean));"
                     "return urls.length > 0 && urls.every((u) => u.startsWith('quillmere://localhost/'));"),
              "true");
    EXPECT_EQ(run_js(*main,
                     "return [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0) > 0;"),
              "true");
    // The fonts: every face the sheets declare is served from our scheme,
    // and the page's own face loads.
    const Json fonts = Json::parse(run_js(*main, R"JS(
        await document.fonts.ready;
        const urls = [];
        for (const sheet of document.styleSheets) {
          for (const rule of sheet.cssRules) {
            if (!(rule instanceof CSSFontFaceRule)) continue;
            for (const m of rule.style.getPropertyValue('src').matchAll(/url\(\s*["']?([^"')]+)/g)) {
              urls.push(new URL(m[1], sheet.href ?? document.baseURI).href);
            }
          }
        }
        const loaded = await document.fonts.load('16px "Geist Variable"');
        return { faces: urls.length,
                 foreign: urls.filter((u) => !u.startsWith('quillmere://localhost/')),
                 loaded: loaded.filter((f) => f.status === 'loaded').length };)JS"));
    ASSERT_TRUE(fonts.is_object()) << fonts.dump();
    EXPECT_GT(fonts["faces"].get<int>(), 0);
    EXPECT_EQ(fonts["foreign"], Json::array()) << fonts.dump();
    EXPECT_GT(fonts["loaded"].get<int>(), 0);
    EXPECT_NE(run_js(*main, "return getComputedStyle(document.body).fontFamily;").find("Geist"),
              std::string::npos);
    a.request_exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  lib::detach_listeners(app);
}

}  // namespace
}  // namespace gui

namespace {

// The child of RestartStartsTheProgramAgain: counts its runs in a file and
// restarts once.
int restart_child(const char* counter, int argc, char** argv) {
  int runs = 0;
  if (FILE* f = std::fopen(counter, "r")) {
    if (std::fscanf(f, "%d", &runs) != 1) runs = 0;
    std::fclose(f);
  }
  ++runs;
  if (FILE* f = std::fopen(counter, "w")) {
    std::fprintf(f, "%d", runs);
    std::fclose(f);
  }
  if (argc != 2 || std::string_view(argv[1]) != "--child-argument") return 99;
  shell::App app(gui::test_context(), 1);
  app.on_ready([runs](shell::App& a) {
    if (runs == 1) {
      const char* program = std::getenv("QM_RESTART_PROGRAM");
      a.restart(program != nullptr ? program : "");
    } else {
      a.request_exit(runs);
    }
  });
  return app.run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* counter = std::getenv("QM_RESTART_COUNTER")) {
    return restart_child(counter, argc, argv);
  }
  gui::run_base_folders_probe_if_asked();
  ::testing::InitGoogleTest(&argc, argv);
  gui::wait_for_children_after_each_test();
  gui::register_unprivileged_road();
  return RUN_ALL_TESTS();
}
