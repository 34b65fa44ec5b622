// Scans PATH, then asks the facade's trash_check about 1,000 paths of the
// tree (items of the tree, which the rules mostly accept, and paths they
// refuse: small files, the root, missing names), and then runs one batch of
// N sibling folders made beside PATH; prints one JSON line with the median
// and 99th percentile of one check in microseconds and the batch's times.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/timed_fs.h"
#include "disk/node.h"
#include "trash/trash.h"
#include "util/data_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every node's full path, depth first.
void collect(const disk::Node& node, const std::string& path, std::vector<std::string>& out) {
  out.push_back(path);
  for (const auto& slot : node.children) {
    disk::NodePtr child = slot.load();
    collect(*child, path + "/" + child->name, out);
  }
}

double ms_since(Clock::time_point start) {
  return std::round(std::chrono::duration<double, std::milli>(Clock::now() - start).count() * 10) /
         10;
}

// The folders a trash check protects, read as the facade reads them for a
// batch: the program's data folder (where the program keeps it) is one of
// them.
trash::Context context_of(const api::Api& api, const api::TimedFs& timed) {
  std::optional<std::filesystem::path> own_folder;
  if (const auto data = util::user_data_dir())
    own_folder = std::filesystem::path(*data) / "com.quillmere";
  return api::read_trash_context(timed, api.home(), own_folder);
}

// Scans `root` through the facade and waits for the end.
std::shared_ptr<disk::TreeBuilder> scan(api::Api& api, const std::string& root) {
  if (auto started = api.tree_initialize(root); !started) {
    std::fprintf(stderr, "couldn't scan: %s\n", started.error().c_str());
    return nullptr;
  }
  auto builder = api.current_builder();
  while (builder->state()->is_building()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (builder->state()->kind != disk::TreeBuilderState::Kind::Complete) {
    std::fprintf(stderr, "scan failed: %s\n", builder->state()->debug().c_str());
    return nullptr;
  }
  return builder;
}

// One batch of `count` sibling folders in a fresh folder `dir`: the checks
// of a batch, the removals from the tree, and the whole trash_items with
// real moves into a trash inside `dir`.
bool batch(const std::string& dir, std::size_t count, nlohmann::ordered_json& out) {
  const std::string folder = dir + "/siblings";
  std::filesystem::create_directory(folder);
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/d%06zu", i);
    paths.push_back(folder + name);
    std::filesystem::create_directory(paths.back());
  }

  auto api = std::make_shared<api::Api>(std::make_shared<fs::RealFs>());
  auto builder = scan(*api, folder);
  if (!builder) return false;

  // The checks and removals trash_items makes, without the moves.
  const api::TimedFs timed(api->readers, api->file_system, std::chrono::milliseconds(20'000));
  auto start = Clock::now();
  const auto context = context_of(*api, timed);
  std::size_t accepted = 0;
  for (const auto& path : paths) accepted += trash::check(timed, *builder, path, context) ? 1 : 0;
  const double check_ms = ms_since(start);
  start = Clock::now();
  const std::size_t removed = builder->remove_all(paths);
  const double remove_ms = ms_since(start);
  if (accepted != count || removed != count) {
    std::fprintf(stderr, "batch: %zu of %zu accepted, %zu removed\n", accepted, count, removed);
    return false;
  }

  // The whole command on a fresh scan, moving every folder to the trash.
  api = std::make_shared<api::Api>(std::make_shared<fs::RealFs>());
  if (!scan(*api, folder)) return false;
  start = Clock::now();
  auto outcome = api->trash_items(paths);
  const double trash_items_ms = ms_since(start);
  if (!outcome || outcome->trashed.size() != count) {
    std::fprintf(stderr, "trash_items moved %zu of %zu\n", outcome ? outcome->trashed.size() : 0,
                 count);
    return false;
  }
  out["batch_paths"] = count;
  out["batch_check_ms"] = check_ms;
  out["batch_remove_ms"] = remove_ms;
  out["batch_ms"] = std::round((check_ms + remove_ms) * 10) / 10;
  out["trash_items_ms"] = trash_items_ms;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t batch_count = 10'000;
  if (argc == 4 && std::strcmp(argv[1], "--batch") == 0) {
    batch_count = std::strtoul(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: trash_check_bench [--batch N] PATH\n");
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // The batch's folders and its trash live beside PATH, on the same volume
  // (the desktop's trash refuses some file systems, such as tmpfs).
  std::string batch_dir;
  if (batch_count > 0) {
    std::string pattern =
        std::filesystem::path(root).parent_path().string() + "/trash-check-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "couldn't make a folder beside %s\n", root.c_str());
      return 1;
    }
    batch_dir = pattern;
    // Read by the desktop's trash on its first use, so set before any.
    setenv("XDG_DATA_HOME", (batch_dir + "/data").c_str(), 1);
  }

  auto api = std::make_shared<api::Api>(std::make_shared<fs::RealFs>());
  const auto scan_start = Clock::now();
  auto builder = scan(*api, root);
  if (!builder) return 1;
  const auto scan_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scan_start).count();

  std::vector<std::string> items;
  collect(*builder->tree().load(), root, items);

  // 900 items spread over the whole tree, 100 paths the rules refuse.
  constexpr std::size_t kItems = 900, kOthers = 100;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kItems; ++i) paths.push_back(items[i * items.size() / kItems]);
  for (std::size_t i = 0; i < kOthers; ++i) {
    const std::string& base = items[(i * 7919) % items.size()];
    switch (i % 4) {
      case 0: paths.push_back(base + "/f0.js"); break;           // a small file
      case 1: paths.push_back(base + "/no such item"); break;    // not in the tree
      case 2: paths.push_back(root); break;                      // the scan root
      default: paths.push_back(base + "/../x"); break;           // ".."
    }
  }

  std::vector<double> micros;
  micros.reserve(paths.size());
  std::size_t accepted = 0;
  for (const auto& path : paths) {
    const auto start = Clock::now();
    auto refusal = api->trash_check(path);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!refusal) ++accepted;
  }
  // The same paths as one batch checks them: the volumes and the home
  // trash read once, then the rules per path.
  std::vector<double> batch_micros;
  batch_micros.reserve(paths.size());
  std::size_t batch_accepted = 0;
  const auto context = context_of(
      *api, api::TimedFs(api->readers, api->file_system, std::chrono::milliseconds(20'000)));
  for (const auto& path : paths) {
    const auto start = Clock::now();
    auto checked = trash::check(*api->file_system, *builder, path, context);
    batch_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (checked) ++batch_accepted;
  }
  if (batch_accepted != accepted) {
    std::fprintf(stderr, "the batch accepted %zu paths, the single checks %zu\n", batch_accepted,
                 accepted);
    return 1;
  }

  // Reading one batch's context through the timed file system, as
  // trash_items does (a single check reuses one for a second): the folders,
  // the program's data folder beside them, and what they all are on disk.
  std::vector<double> context_micros;
  {
    const api::TimedFs timed(api->readers, api->file_system, std::chrono::milliseconds(20'000));
    constexpr int kContexts = 200;
    context_micros.reserve(kContexts);
    for (int i = 0; i < kContexts; ++i) {
      const auto start = Clock::now();
      auto context = context_of(*api, timed);
      context_micros.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }

  auto quantile = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return std::round(v[static_cast<std::size_t>(q * (v.size() - 1))] * 10) / 10;
  };

  nlohmann::ordered_json out;
  out["paths"] = paths.size();
  out["accepted"] = accepted;
  out["refused"] = paths.size() - accepted;
  out["tree_items"] = items.size();
  out["scan_ms"] = scan_ms;
  out["median_us"] = quantile(micros, 0.5);
  out["p99_us"] = quantile(micros, 0.99);
  out["max_us"] = quantile(micros, 1.0);
  out["batch_median_us"] = quantile(batch_micros, 0.5);
  out["batch_p99_us"] = quantile(batch_micros, 0.99);
  out["context_median_us"] = quantile(context_micros, 0.5);
  if (batch_count > 0) {
    const bool ok = batch(batch_dir, batch_count, out);
    std::error_code ignored;
    std::filesystem::remove_all(batch_dir, ignored);
    if (!ok) return 1;
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
