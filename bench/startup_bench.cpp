// startup_bench [--samples N] [--scans N] [--start-only] PATH
// The program's own start-up (context thread, App, configuration, setup
// routine, window "main") with its main page built in test mode, under a
// private X server, beside the floor of its stack (startup_floor: a bare
// window with a web view showing a one-line page) and the floor of its
// page's stack (startup_stack_floor: the same window loading React, Recoil
// and i18next through a custom scheme), started and measured the same way
// in the same run. Prints one JSON line: milliseconds from process
// start to the main window shown and to the start screen painted with its
// volumes, on a first start (empty caches) and a second; the floor's paint
// on the same two starts and the ratios; the memory (PSS) of every process
// of each program; from pressing the start button on PATH to the first
// chart drawn and to the completed chart; and the tree_get round trip from
// the page (median, p95), with the back end's own share of it.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/commands.h"
#include "chart_copy.h"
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

// When process `pid` started, in wall-clock milliseconds: its age from the
// kernel's start tick (10 ms steps), taken from now.
double process_start_epoch_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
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

// The memory of a program: proportional set size summed over `root` and
// every process below it (WebKit's web and network processes are children
// of the program; shared pages count once across them).
struct Pss {
  double mib = 0;
  int processes = 0;
  // Per process, by its command name: where the memory is, and how much of
  // it is anonymous (heaps, the script engine's) rather than mapped files
  // (libraries, fonts), whose share falls as more processes map them.
  struct Part {
    double pss = 0;
    double anon = 0;
  };
  std::map<std::string, Part> by_name;

  Json by_name_json() const {
    Json out = Json::object();
    for (const auto& [name, part] : by_name) {
      out[name] = {{"pss", std::round(part.pss * 10) / 10}, {"anon", std::round(part.anon * 10) / 10}};
    }
    return out;
  }
};

// With QUILLMERE_BENCH_SMAPS=DIR, each process's mappings at a named
// reading are copied to DIR/<stage>-<process>.smaps (a second copy of the
// same name gets "-2"), to see which mappings the figures come from.
void keep_smaps(pid_t pid, std::string_view stage, const std::string& process) {
  const char* dir = std::getenv("QUILLMERE_BENCH_SMAPS");
  if (dir == nullptr || *dir == '\0' || stage.empty()) return;
  std::filesystem::path to = std::filesystem::path(dir) / (std::string(stage) + "-" + process + ".smaps");
  for (int n = 2; std::filesystem::exists(to); ++n) {
    to = std::filesystem::path(dir) / (std::string(stage) + "-" + process + "-" + std::to_string(n) + ".smaps");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(to) << in.rdbuf();
}

Pss pss_of_tree(pid_t root, std::string_view stage = {}) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;  // gone meanwhile
    // After the name: state, then the parent's id.
    const pid_t parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  Pss out;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::optional<Pss::Part> part;
    for (std::string line; std::getline(rollup, line);) {
      auto field = [&](std::string_view key) {
        return std::strtod(line.c_str() + key.size(), nullptr) / 1024;
      };
      if (line.starts_with("Pss:")) part.emplace().pss = field("Pss:");
      if (line.starts_with("Pss_Anon:") && part) part->anon = field("Pss_Anon:");
    }
    if (part) {
      out.mib += part->pss;
      ++out.processes;
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      const std::string process = pid == root ? std::string("main") : name;
      keep_smaps(pid, stage, process);
      Pss::Part& sum = out.by_name[process];
      sum.pss += part->pss;
      sum.anon += part->anon;
    }
    for (pid_t child : children[pid]) pending.push_back(child);
  }
  return out;
}

double round1(double v) { return std::round(v * 10) / 10; }

using gui::spin_until;

// How long a program is left alone after a stage is painted before its
// memory is read: the work that painted it winds down.
constexpr auto kSettle = 1000ms;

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
  std::fprintf(stderr, "usage: startup_bench [--samples N] [--scans N] [--start-only] PATH\n");
  return 2;
}

struct Figures {
  double process_start = 0;
  bool start_only = false;
  int scans = 1;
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
  // document arrived (from the asset scheme), it was parsed and its script
  // had run.
  const Json nav = Json::parse(
      run_js(w, "const n = performance.getEntriesByType('navigation')[0];"
                "return [performance.timeOrigin, n ? n.domContentLoadedEventEnd : null,"
                " n ? n.responseEnd : null];"),
      nullptr, false);
  if (nav.is_array() && nav.size() == 3 && nav[0].is_number() && nav[1].is_number()) {
    const double origin = nav[0].get<double>();
    f.out["page_navigation_ms"] = std::lround(origin - f.process_start);
    f.out["page_script_done_ms"] = std::lround(origin + nav[1].get<double>() - f.process_start);
    if (nav[2].is_number()) {
      f.out["page_document_ms"] = std::lround(origin + nav[2].get<double>() - f.process_start);
    }
    // Inside the page: the marks it notes on the way to the start screen
    // ("qm-…": its first module, its modules evaluated, the volumes'
    // answer, React's first commit, its fonts ready) and the document's
    // parse, each from the process's start.
    const Json marks = Json::parse(
        run_js(w, "const n = performance.getEntriesByType('navigation')[0];"
                  "const out = n ? {dom_interactive: n.domInteractive} : {};"
                  "for (const m of performance.getEntriesByType('mark'))"
                  "  if (m.name.startsWith('qm-') && !(m.name in out)) out[m.name.slice(3)] = m.startTime;"
                  "return out;"),
        nullptr, false);
    if (marks.is_object()) {
      Json page = Json::object();
      for (const auto& [name, at] : marks.items()) {
        if (at.is_number()) page[name] = std::lround(origin + at.get<double>() - f.process_start);
      }
      f.out["page_marks_ms"] = page;
    }
  }
  // Memory once the start screen has settled.
  gui::spin_for(kSettle);
  // The entry script once more through the asset scheme, now that the
  // program is idle: how much of the way to the first module is its
  // transfer rather than its parse.
  const std::string refetch =
      run_js(w, "const entry = document.querySelector('script[type=module][src]');"
                "if (!entry) return null;"
                "const t = performance.now();"
                "const text = await (await fetch(entry.src + '?again=' + Date.now())).text();"
                "return [performance.now() - t, text.length];");
  if (const Json again = Json::parse(refetch, nullptr, false);
      again.is_array() && again.size() == 2 && again[0].is_number()) {
    f.out["entry_refetch_ms"] = round1(again[0].get<double>());
    f.out["entry_bytes"] = again[1];
  }
  const Pss start_pss = pss_of_tree(getpid(), "start");
  f.out["pss_start_screen_mib"] = round1(start_pss.mib);
  f.out["pss_start_screen_by_process"] = start_pss.by_name_json();
  f.out["processes"] = start_pss.processes;
  if (f.start_only) return;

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

  // Memory with the completed chart on screen, once it has settled.
  gui::spin_for(kSettle);
  const Pss chart_pss = pss_of_tree(getpid(), "chart");
  // What the page holds on screen: its elements, and the chart's arcs among them.
  const Json elements = Json::parse(
      run_js(w, "return [document.getElementsByTagName('*').length,"
                " document.querySelectorAll('.sunburst .arc').length];"),
      nullptr, false);
  if (elements.is_array() && elements.size() == 2) {
    f.out["chart_elements"] = elements[0];
    f.out["chart_arcs"] = elements[1];
  }
  chart_copy::save_if_asked([&](const std::string& body) { return run_js(w, body); });
  f.out["pss_chart_mib"] = round1(chart_pss.mib);
  f.out["pss_chart_by_process"] = chart_pss.by_name_json();
  // And a few seconds on, once the program has let go of what the scan left.
  gui::spin_for(3 * kSettle);
  const Pss settled_pss = pss_of_tree(getpid(), "settled");
  f.out["pss_chart_settled_mib"] = round1(settled_pss.mib);
  f.out["pss_chart_settled_by_process"] = settled_pss.by_name_json();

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
  // Whether the answers just fetched stay behind: the memory after them.
  gui::spin_for(kSettle);
  f.out["pss_after_calls_by_process"] = pss_of_tree(getpid(), "calls").by_name_json();
  // The back end's part of it: the snapshot and its JSON text, as the
  // program writes it, and through a JSON document for comparison.
  std::vector<double> backend, document;
  std::size_t bytes = 0;
  for (int i = 0; i < samples; ++i) {
    auto t = std::chrono::steady_clock::now();
    const auto text = api::commands::tree_get_text(api, Json::object());
    bytes = text ? text->size() : 0;
    backend.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                          .count());
    t = std::chrono::steady_clock::now();
    nlohmann::ordered_json j = *api->tree_get();
    (void)j.dump();
    document.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                           .count());
  }
  f.out["tree_get_median_ms"] = round1(percentile(ms, 0.5));
  f.out["tree_get_p95_ms"] = round1(percentile(ms, 0.95));
  f.out["tree_get_backend_median_ms"] = round1(percentile(backend, 0.5));
  f.out["tree_get_backend_document_median_ms"] = round1(percentile(document, 0.5));
  f.out["tree_get_page_parse_median_ms"] = round1(percentile(parse_ms, 0.5));
  f.out["small_call_median_ms"] = round1(percentile(small_ms, 0.5));
  f.out["tree_get_bytes"] = bytes;
  f.out["samples"] = samples;

  // Whether a scan leaves memory behind for the next: the whole root scanned
  // again through the results' rescan button, read as settled as the first.
  Json rescans = Json::array();
  const std::string button = "document.querySelector('.contents-nav .nav-button-end')";
  for (int i = 1; i < f.scans; ++i) {
    if (run_js(w, "const b = " + button + "; if (!b || b.disabled) return false; b.click(); return true;") !=
        "true") {
      return fail(f, "the rescan button was not there");
    }
    // Disabled while the scan runs, enabled again once it is complete.
    spin_until([&] { return run_js(w, "return " + button + "?.disabled ?? false;") == "true"; }, 10s,
               20ms);
    if (!spin_until([&] { return run_js(w, "return " + button + "?.disabled === false;") == "true"; },
                    600s, 50ms)) {
      return fail(f, "the rescan never finished");
    }
    gui::spin_for(4 * kSettle);
    rescans.push_back(pss_of_tree(getpid(), "rescan").by_name_json());
  }
  if (f.scans > 1) f.out["pss_rescans_settled_by_process"] = rescans;
}

// One start of the program in its own process (this one, in its "app"
// role): prints its figures as one JSON line.
int run_app(const std::string& path, int samples, int scans, bool start_only) {
  const double process_start = process_start_epoch_ms(getpid());
  const double main_entered = now_epoch_ms();
  lib::configure_allocator();
  Figures figures;
  figures.process_start = process_start;
  figures.start_only = start_only;
  figures.scans = scans;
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
  // Ours before GTK runs: the facade, the App and its configuration.
  figures.out["configured_ms"] = std::lround(now_epoch_ms() - figures.process_start);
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

// A program started by the driver: its id, the write end of its standard
// input and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

// Starts `argv` with `env` added to this process's environment.
std::optional<Child> spawn(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  Child child;
  const int rc = posix_spawn(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    errno = rc;
    return std::nullopt;
  }
  child.input = in[1];
  child.output = out[0];
  return child;
}

// The next line `fd` gives within `limit`; none at its end or after `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Ends `child` once its input has closed; a program that does not leave on
// its own within a few seconds is killed.
int finish(Child& child) {
  if (child.input >= 0) close(child.input);
  if (child.output >= 0) close(child.output);
  child.input = child.output = -1;
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) return status;
    usleep(50'000);
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  return status;
}

using Env = std::vector<std::pair<std::string, std::string>>;

Env user_folders(const std::string& home) {
  Env env;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    env.emplace_back(var, home + "/" + var);
  }
  return env;
}

// One start of a floor (`program`: the bare one or the stack's): its phases
// (as the program's own are named, from its process's start), its page's
// marks if it notes any, its paint and its memory once painted.
std::optional<Json> run_floor(const char* program, const std::string& home) {
  auto child = spawn({program}, user_folders(home));
  if (!child) {
    std::perror((std::string("startup_bench: ") + program).c_str());
    return std::nullopt;
  }
  const auto painted = read_line(child->output, 60s);
  std::optional<Json> out;
  const Json marks = painted ? Json::parse(*painted, nullptr, false) : Json();
  if (marks.is_object() && marks.contains("page") && marks["page"].is_object()) {
    const double start = process_start_epoch_ms(child->pid);
    std::this_thread::sleep_for(kSettle);
    const Pss pss = pss_of_tree(child->pid, std::filesystem::path(program).filename().string());
    const Json& page = marks["page"];
    auto since_start = [&](const Json& mark) -> Json {
      if (!mark.is_number()) return nullptr;
      return std::lround(mark.get<double>() - start);
    };
    out = Json{{"main_entered_ms", since_start(marks["main_entered"])},
               {"loop_ready_ms", since_start(marks["loop_ready"])},
               {"window_shown_ms", since_start(marks["window_shown"])},
               {"page_navigation_ms", since_start(page["navigation"])},
               {"page_script_done_ms", since_start(page["script_done"])},
               {"paint_ms", since_start(page["painted"])},
               {"pss_mib", round1(pss.mib)},
               {"pss_by_process", pss.by_name_json()},
               {"processes", pss.processes}};
    if (page.contains("marks") && page["marks"].is_object()) {
      Json at = Json::object();
      for (const auto& [name, mark] : page["marks"].items()) at[name] = since_start(mark);
      (*out)["page_marks_ms"] = at;
    }
  } else {
    std::fprintf(stderr, "startup_bench: %s never painted its page\n", program);
  }
  finish(*child);
  return out;
}

// One start of the program in its "app" role.
std::optional<Json> run_ours(const std::string& home, const std::string& path, int samples,
                             int scans, bool start_only) {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<std::string> argv{self, "--samples", std::to_string(samples), "--scans",
                                std::to_string(scans)};
  if (start_only) argv.emplace_back("--start-only");
  argv.push_back(path);
  Env env = user_folders(home);
  env.emplace_back("QM_STARTUP_BENCH_ROLE", "app");
  auto child = spawn(argv, env);
  if (!child) {
    std::perror(("startup_bench: " + self).c_str());
    return std::nullopt;
  }
  close(child->input);
  child->input = -1;
  std::string last;
  while (auto line = read_line(child->output, 900s)) last = *line;
  const int status = finish(*child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  Json out = Json::parse(last, nullptr, false);
  if (!out.is_object()) return std::nullopt;
  return out;
}

// The phases of a start that both programs have, in the order they pass;
// the last, the start screen, is the floor's paint.
constexpr const char* kPhases[] = {"main_entered_ms", "loop_ready_ms", "window_shown_ms",
                                   "page_navigation_ms", "page_script_done_ms"};

// The starts' phases side by side on standard error, each with what it
// took after the phase before it: where the program loses its time.
void print_phases(const std::vector<std::pair<const char*, const Json*>>& columns) {
  auto at = [](const Json& j, const char* key) -> double {
    return j.contains(key) && j.at(key).is_number() ? j.at(key).get<double>() : NAN;
  };
  std::fprintf(stderr, "%-20s", "phase (ms)");
  for (const auto& [name, j] : columns) std::fprintf(stderr, " %17s", name);
  std::fprintf(stderr, "\n");
  std::vector<const char*> keys(std::begin(kPhases), std::end(kPhases));
  keys.push_back("start_screen_ms");
  std::vector<double> prev(columns.size(), 0);
  for (const char* key : keys) {
    std::string name(key);
    std::fprintf(stderr, "%-20s", name.substr(0, name.size() - 3).c_str());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const double v = at(*columns[i].second, key);
      std::fprintf(stderr, " %10.0f (%4.0f)", v, v - prev[i]);
      if (!std::isnan(v)) prev[i] = v;
    }
    std::fprintf(stderr, "\n");
  }
}

// The pages' own marks in the order they came, after the table, each start
// a column: where the page's part of the start goes.
void print_page_marks(const std::vector<std::pair<const char*, const Json*>>& columns) {
  const auto marks = [](const Json& j) {
    std::vector<std::pair<double, std::string>> v;
    if (j.contains("page_marks_ms") && j.at("page_marks_ms").is_object()) {
      for (const auto& [name, at] : j.at("page_marks_ms").items()) {
        if (at.is_number()) v.emplace_back(at.get<double>(), name);
      }
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::vector<std::pair<double, std::string>>> all;
  std::size_t rows = 0;
  std::string head = "  page ";
  for (const auto& [name, j] : columns) {
    all.push_back(marks(*j));
    rows = std::max(rows, all.back().size());
    char cell[64];
    std::snprintf(cell, sizeof cell, "%-30s", name);
    head += cell;
  }
  std::fprintf(stderr, "%s\n", head.c_str());
  for (std::size_t i = 0; i < rows; ++i) {
    std::string line = "  page ";
    for (const auto& v : all) {
      char cell[64];
      if (i < v.size()) {
        std::snprintf(cell, sizeof cell, "%-20s %6.0f    ", v[i].second.c_str(), v[i].first);
      } else {
        std::snprintf(cell, sizeof cell, "%-30s", "");
      }
      line += cell;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

double ratio(const Json& a, const char* a_key, const Json& b, const char* b_key) {
  return std::round(a.at(a_key).get<double>() / b.at(b_key).get<double>() * 100) / 100;
}

// Under the private display: the floor and the program, each started twice
// over its own fresh user folders (a first start with empty caches, then a
// second over what the first left), taking turns so that a change in the
// machine's load falls on both.
int drive(const std::string& path, int samples, int scans, bool start_only) {
  std::string temp = "/tmp/qm-startup-bench-XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{temp};
  const std::string floor_home = temp + "/floor";
  const std::string stack_home = temp + "/stack";
  const std::string ours_home = temp + "/ours";

  // One unmeasured start first: the first GTK program on a fresh display
  // brings up the session's accessibility bus, which a desktop already runs.
  if (!run_floor(QUILLMERE_STARTUP_FLOOR, temp + "/warm-up")) return 1;
  const auto floor_first = run_floor(QUILLMERE_STARTUP_FLOOR, floor_home);
  const auto stack_first = run_floor(QUILLMERE_STARTUP_STACK_FLOOR, stack_home);
  const auto ours_first = run_ours(ours_home, path, samples, scans, start_only);
  const auto floor_second = run_floor(QUILLMERE_STARTUP_FLOOR, floor_home);
  const auto stack_second = run_floor(QUILLMERE_STARTUP_STACK_FLOOR, stack_home);
  const auto ours_second = run_ours(ours_home, path, samples, 1, true);
  if (!floor_first || !stack_first || !ours_first || !floor_second || !stack_second ||
      !ours_second) {
    return 1;
  }

  Json out = *ours_first;
  out["floor_paint_ms"] = floor_first->at("paint_ms");
  out["start_screen_ratio"] = ratio(*ours_first, "start_screen_ms", *floor_first, "paint_ms");
  out["second_start_screen_ms"] = ours_second->at("start_screen_ms");
  out["floor_second_paint_ms"] = floor_second->at("paint_ms");
  out["second_start_screen_ratio"] =
      ratio(*ours_second, "start_screen_ms", *floor_second, "paint_ms");
  out["floor_pss_mib"] = floor_first->at("pss_mib");
  out["floor_processes"] = floor_first->at("processes");
  out["floor_pss_by_process"] = floor_first->at("pss_by_process");
  const double floor_pss = floor_first->at("pss_mib").get<double>();
  out["pss_start_screen_over_floor_mib"] =
      round1(ours_first->at("pss_start_screen_mib").get<double>() - floor_pss);
  for (const char* key : {"pss_chart_mib", "pss_chart_settled_mib"}) {
    if (ours_first->contains(key)) {
      const std::string name(key);
      out[name.substr(0, name.size() - 4) + "_over_floor_mib"] =
          round1(ours_first->at(key).get<double>() - floor_pss);
    }
  }
  out["second_start"] = *ours_second;
  // The floor's phases under the program's names, for the comparison below.
  const auto phases = [](const Json& floor) {
    Json p = Json::object();
    for (const char* key : kPhases) {
      if (floor.contains(key)) p[key] = floor.at(key);
    }
    p["start_screen_ms"] = floor.at("paint_ms");
    return p;
  };
  out["floor"] = phases(*floor_first);
  out["floor_second"] = phases(*floor_second);
  // The stack's floor: its phases and its page's marks, under the same names.
  const auto stack = [&](const Json& floor) {
    Json p = phases(floor);
    for (const char* key : {"page_marks_ms", "pss_mib", "pss_by_process"}) {
      if (floor.contains(key)) p[key] = floor.at(key);
    }
    return p;
  };
  out["stack_floor"] = stack(*stack_first);
  out["stack_floor_second"] = stack(*stack_second);
  out["stack_floor_paint_ms"] = stack_first->at("paint_ms");
  out["stack_floor_second_paint_ms"] = stack_second->at("paint_ms");
  out["start_screen_over_stack_floor_ratio"] =
      ratio(*ours_first, "start_screen_ms", *stack_first, "paint_ms");
  out["second_start_screen_over_stack_floor_ratio"] =
      ratio(*ours_second, "start_screen_ms", *stack_second, "paint_ms");
  print_phases({{"ours (step)", &*ours_first},
                {"stack (step)", &out["stack_floor"]},
                {"floor (step)", &out["floor"]},
                {"2nd ours (step)", &*ours_second},
                {"2nd stack (step)", &out["stack_floor_second"]},
                {"2nd floor (step)", &out["floor_second"]}});
  print_page_marks({{"ours", &*ours_first},
                    {"stack", &out["stack_floor"]},
                    {"2nd ours", &*ours_second},
                    {"2nd stack", &out["stack_floor_second"]}});
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 30;
  int scans = 1;
  bool start_only = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
      if (samples <= 0) return usage();
    } else if (std::strcmp(argv[i], "--scans") == 0 && i + 1 < argc) {
      scans = std::atoi(argv[++i]);
      if (scans <= 0) return usage();
    } else if (std::strcmp(argv[i], "--start-only") == 0) {
      start_only = true;
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  const char* role = std::getenv("QM_STARTUP_BENCH_ROLE");
  if (role != nullptr && std::strcmp(role, "app") == 0) return run_app(path, samples, scans, start_only);
  if (role != nullptr && std::strcmp(role, "driver") == 0) return drive(path, samples, scans, start_only);
  // A private X server and session bus, as the GUI tests use.
  setenv("QM_STARTUP_BENCH_ROLE", "driver", 1);
  std::vector<char*> args{const_cast<char*>(QUILLMERE_WITH_DISPLAY)};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(QUILLMERE_WITH_DISPLAY, args.data());
  std::perror("startup_bench: " QUILLMERE_WITH_DISPLAY);
  return 1;
}
