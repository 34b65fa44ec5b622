// Candidate selection over a synthetic 100,000-node snapshot of a home
// folder (caches, build folders, node_modules, large files, videos) with
// 5,000 hidden paths, as a review and as one explanation would run it.
// Prints one JSON line: median and 99th percentile in milliseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/select.h"
#include "fs/fs.h"
#include "suggestion_preferences/preferences.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
// Paths below it do not exist, so the few marker probes of the walk are
// real, failing look-ups.
const std::string kHome = "/nonexistent-ai-bench/home/ann";

disk::TreeSnapshot node(std::string name, bool file, std::uint64_t size) {
  disk::TreeSnapshot n;
  n.name = std::move(name);
  n.is_file = file;
  n.total_size = size;
  return n;
}

void add(disk::TreeSnapshot& parent, disk::TreeSnapshot child) {
  parent.total_size += child.total_size;
  parent.children.push_back(std::move(child));
}

std::size_t count(const disk::TreeSnapshot& n) {
  std::size_t c = 1;
  for (const auto& k : n.children) c += count(k);
  return c;
}

// One project: sources, a node_modules folder with packages, a build folder.
disk::TreeSnapshot project(int p) {
  auto proj = node(fmt::format("project-{}", p), false, 0);
  auto src = node("src", false, 0);
  for (int f = 0; f < 20; ++f) add(src, node(fmt::format("m{}.ts", f), true, 8192));
  add(proj, std::move(src));
  auto modules = node("node_modules", false, 0);
  for (int m = 0; m < 30; ++m) {
    auto pkg = node(fmt::format("pkg-{}", m), false, 0);
    for (int f = 0; f < 3; ++f) add(pkg, node(fmt::format("f{}.js", f), true, 2 * MiB));
    add(modules, std::move(pkg));
  }
  add(proj, std::move(modules));
  auto build = node(p % 2 ? "build" : "target", false, 0);
  for (int f = 0; f < 10; ++f) add(build, node(fmt::format("o{}.o", f), true, 15 * MiB));
  add(proj, std::move(build));
  return proj;
}

disk::TreeSnapshot synthetic_home(std::size_t target_nodes) {
  auto home = node(kHome, false, 0);
  auto cache = node(".cache", false, 0);
  for (int t = 0; t < 60; ++t) {
    auto tool = node(fmt::format("tool-{}", t), false, 0);
    for (int f = 0; f < 40; ++f) add(tool, node(fmt::format("blob{}", f), true, (t + 1) * MiB));
    add(cache, std::move(tool));
  }
  add(home, std::move(cache));
  auto videos = node("Videos", false, 0);
  for (int v = 0; v < 20; ++v) {
    auto trip = node(fmt::format("trip-{}", v), false, 0);
    for (int f = 0; f < 12; ++f) add(trip, node(fmt::format("clip{}.mp4", f), true, 600 * MiB));
    add(trip, node("notes.txt", true, 4096));
    add(videos, std::move(trip));
  }
  add(home, std::move(videos));
  auto downloads = node("Downloads", false, 0);
  for (int f = 0; f < 50; ++f) add(downloads, node(fmt::format("image-{}.iso", f), true, (f + 1) * GiB / 2));
  add(home, std::move(downloads));
  auto code = node("code", false, 0);
  std::size_t total = count(home);
  for (int p = 0; total + count(code) < target_nodes; ++p) {
    // Group projects by 50 so no folder holds more than the snapshot keeps.
    if (p % 50 == 0) add(code, node(fmt::format("group-{}", p / 50), false, 0));
    auto& group = code.children.back();
    auto proj = project(p);
    group.total_size += proj.total_size;
    code.total_size += proj.total_size;
    group.children.push_back(std::move(proj));
  }
  add(home, std::move(code));
  return home;
}

// Every node's path, depth first.
void paths(const disk::TreeSnapshot& n, const std::string& path, std::vector<std::string>& out) {
  out.push_back(path);
  for (const auto& c : n.children) paths(c, path + "/" + c.name, out);
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return std::round(v[static_cast<std::size_t>(q * (v.size() - 1))] * 100) / 100;
}

}  // namespace

int main() {
  const disk::TreeSnapshot root = synthetic_home(100'000);
  std::vector<std::string> all;
  paths(root, root.name, all);

  // 5,000 hidden paths: every 20th node of the tree (some hide candidates,
  // some sit inside or above them) until 5,000.
  suggestion_preferences::Preferences prefs;
  for (std::size_t k = 7, n = 0; k < all.size() && n < 5000; k += all.size() / 5000, ++n)
    if (!prefs.set(all[k], true)) return 1;

  fs::RealFs file_system;
  const ai::Markable markable = [&](const std::string& p) { return !prefs.excludes(p); };
  const std::optional<std::string> no_focus;
  const std::optional<std::string> focus = all[all.size() / 2];

  constexpr int kRuns = 41;
  std::vector<double> review_ms, focus_ms;
  std::size_t selected = 0;
  for (int r = 0; r < kRuns; ++r) {
    auto start = Clock::now();
    auto items = ai::select(root, no_focus, kHome, file_system, markable);
    review_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!items) return 1;
    selected = items->size();
    start = Clock::now();
    auto one = ai::select(root, focus, kHome, file_system, markable);
    focus_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!one || one->size() != 1) return 1;
  }

  nlohmann::ordered_json out;
  out["nodes"] = all.size();
  out["hidden_paths"] = prefs.list().size();
  out["selected"] = selected;
  out["runs"] = kRuns;
  out["select_median_ms"] = quantile(review_ms, 0.5);
  out["select_p99_ms"] = quantile(review_ms, 0.99);
  out["focus_median_ms"] = quantile(focus_ms, 0.5);
  out["focus_p99_ms"] = quantile(focus_ms, 0.99);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
