// startup_bench [--samples N] PATH
// The program's own start-up (context thread, App, configuration, setup
// routine, window "main") with its main page built in test mode, under a
// private X server. Prints one JSON line: milliseconds from process start to
// the main window shown and to the start screen painted with its volumes;
// from pressing the start button on PATH to the first chart drawn and to the
// completed chart; and the tree_get round trip from the page (median, p95),
// with the back end's own share of it.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "lib/startup.h"
#include "page_driver.h"
#include "shell/shell.h"

namespace gui_app_page {
std::span<const shell::AssetEntry> entries();
}

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

double now_epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When this process started, in wall-clock milliseconds: its age from the
// kernel's start tick (10 ms steps), taken from now.
double process_start_epoch_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses; starttime is field 22.
  const std::size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  std::size_t pos = close + 2;
  while (pos < stat.size()) {
    const std::size_t end = std::min(stat.find(' ', pos), stat.size());
    fields.push_back(stat.substr(pos, end - pos));
    pos = end + 1;
  }
  const double start_ticks = std::strtod(fields.at(22 - 3).c_str(), nullptr);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double since_boot_ms =
      static_cast<double>(boot.tv_sec) * 1e3 + static_cast<double>(boot.tv_nsec) / 1e6;
  const double age_ms = since_boot_ms - start_ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return now_epoch_ms() - age_ms;
}

using gui::spin_until;

// A page call may take long here: the round trips run many samples.
std::string run_js(shell::Window& w, const std::string& body) { return gui::run_js(w, body, 120s); }

// Polls the page's paint marks every `pause` until `name` is set.
std::optional<double> wait_mark(shell::Window& w, const std::string& name,
                                std::chrono::milliseconds limit) {
  std::optional<double> mark;
  spin_until(
      [&] {
        const Json v = Json::parse(
            run_js(w, "return window.__QUILLMERE_PAINT_MARKS__?." + name + " ?? null;"), nullptr,
            false);
        if (v.is_number()) mark = v.get<double>();
        return mark.has_value();
      },
      limit, 50ms);
  return mark;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

int usage() {
  std::fprintf(stderr, "usage: startup_bench [--samples N] PATH\n");
  return 2;
}

struct Figures {
  double process_start = 0;
  std::optional<double> window_shown;
  Json out = Json::object();
  std::string error;
};

void fail(Figures& f, const std::string& what) {
  if (f.error.empty()) f.error = what;
}

void measure(shell::App& app, const std::shared_ptr<api::Api>& api, const std::string& path,
             int samples, Figures& f) {
  shell::Window* main_window = app.window("main");
  if (main_window == nullptr) return fail(f, "no main window");
  shell::Window& w = *main_window;
  GtkWidget* top = w.gtk_window();
  if (gtk_widget_get_mapped(top)) {
    f.window_shown = now_epoch_ms();
  } else {
    g_signal_connect(top, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* figures = static_cast<Figures*>(data);
                       if (!figures->window_shown) figures->window_shown = now_epoch_ms();
                       return FALSE;
                     }),
                     &f);
  }
  const auto targets = wait_mark(w, "targetsPainted", 60s);
  if (!targets) return fail(f, "the start screen never listed the volumes");
  if (!spin_until([&] { return f.window_shown.has_value(); }, 10s)) {
    return fail(f, "the window was never shown");
  }
  f.out["window_shown_ms"] = std::lround(*f.window_shown - f.process_start);
  f.out["start_screen_ms"] = std::lround(*targets - f.process_start);
  // Where the start screen's time went: the page's navigation began, its
  // document was parsed and its script had run.
  const Json nav = Json::parse(
      run_js(w, "const n = performance.getEntriesByType('navigation')[0];"
                "return [performance.timeOrigin, n ? n.domContentLoadedEventEnd : null];"),
      nullptr, false);
  if (nav.is_array() && nav.size() == 2 && nav[0].is_number() && nav[1].is_number()) {
    f.out["page_navigation_ms"] = std::lround(nav[0].get<double>() - f.process_start);
    f.out["page_script_done_ms"] =
        std::lround(nav[0].get<double>() + nav[1].get<double>() - f.process_start);
  }

  const Json quoted = path;
  const std::string chosen = run_js(
      w, "window.__QUILLMERE_E2E_PICK_FOLDER__ = () => " + quoted.dump() +
             ";"
             "const options = document.querySelectorAll('.target-option');"
             "options[options.length - 1].click(); return true;");
  if (chosen != "true") return fail(f, "choosing the folder failed: " + chosen);
  if (!spin_until(
          [&] {
            return run_js(w, "return document.querySelector('.start-screen .target-option-selected')"
                             "?.textContent.includes(" + quoted.dump() + ") ?? false;") == "true";
          },
          10s, 20ms)) {
    return fail(f, "the folder was never selected");
  }
  const Json pressed = Json::parse(
      run_js(w, "const t = Date.now(); document.querySelector('.start-screen .btn-primary').click();"
                "return t;"),
      nullptr, false);
  if (!pressed.is_number()) return fail(f, "pressing start failed");
  const auto first = wait_mark(w, "firstChart", 600s);
  const auto completed = wait_mark(w, "completedChart", 600s);
  if (!first || !completed) return fail(f, "the chart was never drawn");
  f.out["first_chart_ms"] = std::lround(*first - pressed.get<double>());
  f.out["completed_chart_ms"] = std::lround(*completed - pressed.get<double>());
  // From the back end's end-of-scan event reaching the page to the completed chart.
  if (const auto finished = wait_mark(w, "scanFinished", 1s)) {
    f.out["finished_to_chart_ms"] = std::lround(*completed - *finished);
    if (const auto commit = wait_mark(w, "completedCommit", 1s)) {
      f.out["finished_to_commit_ms"] = std::lround(*commit - *finished);
    }
  }

  const auto state = api->tree_get();
  if (!state || !state->scan_measurements) return fail(f, "no finished scan in the back end");
  f.out["scan_ms"] = state->scan_measurements->scan_duration_ms;
  f.out["file_count"] = state->scan_measurements->file_count.value_or(0);
  f.out["total_size"] = state->tree.total_size;

  // The round trip as the page's poll sees it: command, snapshot, JSON,
  // reply, parse.
  const Json trips = Json::parse(
      run_js(w, "const out = []; for (let i = 0; i < " + std::to_string(samples) +
                    "; i++) { const t = performance.now();"
                    "  await window.__QUILLMERE_IPC__.invoke('tree_get', {});"
                    "  out.push(performance.now() - t); } return out;"),
      nullptr, false);
  if (!trips.is_array() || trips.empty()) return fail(f, "tree_get from the page failed");
  std::vector<double> ms(trips.begin(), trips.end());
  // A call with a tiny answer: what every round trip costs before its size counts.
  const Json small = Json::parse(
      run_js(w, "const out = []; for (let i = 0; i < " + std::to_string(samples) +
                    "; i++) { const t = performance.now();"
                    "  await window.__QUILLMERE_IPC__.invoke('scan_progress_bytes', {});"
                    "  out.push(performance.now() - t); } return out;"),
      nullptr, false);
  if (!small.is_array() || small.empty()) return fail(f, "scan_progress_bytes from the page failed");
  std::vector<double> small_ms(small.begin(), small.end());
  // The least the page must do with an answer: parse its text once.
  const Json parses = Json::parse(
      run_js(w, "const text = JSON.stringify({ ok: await window.__QUILLMERE_IPC__.invoke('tree_get', {}) });"
                "const out = []; for (let i = 0; i < " + std::to_string(samples) +
                    "; i++) { const t = performance.now(); JSON.parse(text);"
                    "  out.push(performance.now() - t); } return out;"),
      nullptr, false);
  if (!parses.is_array() || parses.empty()) return fail(f, "parsing in the page failed");
  std::vector<double> parse_ms(parses.begin(), parses.end());
  // The back end's part of it: the snapshot and its JSON text.
  std::vector<double> backend;
  std::size_t bytes = 0;
  for (int i = 0; i < samples; ++i) {
    const auto t = std::chrono::steady_clock::now();
    nlohmann::ordered_json j = *api->tree_get();
    bytes = j.dump().size();
    backend.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                          .count());
  }
  auto round = [](double v) { return std::round(v * 10) / 10; };
  f.out["tree_get_median_ms"] = round(percentile(ms, 0.5));
  f.out["tree_get_p95_ms"] = round(percentile(ms, 0.95));
  f.out["tree_get_backend_median_ms"] = round(percentile(backend, 0.5));
  f.out["tree_get_page_parse_median_ms"] = round(percentile(parse_ms, 0.5));
  f.out["small_call_median_ms"] = round(percentile(small_ms, 0.5));
  f.out["tree_get_bytes"] = bytes;
  f.out["samples"] = samples;
}

}  // namespace

int main(int argc, char** argv) {
  const double process_start = process_start_epoch_ms();
  const double main_entered = now_epoch_ms();
  int samples = 30;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
      if (samples <= 0) return usage();
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  // A private X server and session bus, as the GUI tests use.
  if (std::getenv("QM_STARTUP_BENCH_DISPLAY") == nullptr) {
    setenv("QM_STARTUP_BENCH_DISPLAY", "1", 1);
    std::vector<char*> args{const_cast<char*>(QUILLMERE_WITH_DISPLAY)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(QUILLMERE_WITH_DISPLAY, args.data());
    std::perror("startup_bench: " QUILLMERE_WITH_DISPLAY);
    return 1;
  }

  // A fresh user: no page storage, identity or cache from an earlier run.
  char home[] = "/tmp/qm-startup-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    setenv(var, (std::string(home) + "/" + var).c_str(), 1);
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{home};

  Figures figures;
  figures.process_start = process_start;
  figures.out["main_entered_ms"] = std::lround(main_entered - process_start);
  const double context_start = now_epoch_ms();
  auto context = shell::context_thread(shell::Assets(gui_app_page::entries()));
  figures.out["context_ms"] = std::lround(now_epoch_ms() - context_start);
  if (!context) {
    std::fprintf(stderr, "startup_bench: %s\n", context.error().display().c_str());
    return 1;
  }
  auto api = api::Api::create();
  shell::App app(*context);
  lib::Options options = lib::options_from_environment();
  lib::configure(app, api, options);
  app.on_ready([&](shell::App& a) {
    // Window "main" is made; the setup routine follows.
    const double ready = now_epoch_ms();
    figures.out["loop_ready_ms"] = std::lround(ready - figures.process_start);
    lib::setup(a, api, options);
    figures.out["setup_ms"] = std::lround(now_epoch_ms() - ready);
    measure(a, api, path, samples, figures);
    a.request_exit(figures.error.empty() ? 0 : 1);
  });
  const int status = app.run();
  lib::detach_listeners(app);
  if (!figures.error.empty()) {
    std::fprintf(stderr, "startup_bench: %s\n", figures.error.c_str());
    return 1;
  }
  std::printf("%s\n", figures.out.dump().c_str());
  return status;
}
