// Scans PATH, then asks the facade's trash_check about 1,000 paths of the
// tree (items of the tree, which the rules mostly accept, and paths they
// refuse: small files, the root, missing names) and prints one JSON line
// with the median and 99th percentile of one check in microseconds.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/home_dir.h"
#include "trash/trash.h"
#include "disk/node.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trash_check_bench PATH\n");
    return 2;
  }
  std::string root = argv[1];
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  auto api = std::make_shared<api::Api>(std::make_shared<fs::RealFs>());
  const auto scan_start = Clock::now();
  if (auto started = api->tree_initialize(root); !started) {
    std::fprintf(stderr, "couldn't scan: %s\n", started.error().c_str());
    return 1;
  }
  auto builder = api->current_builder();
  while (builder->state()->is_building()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto scan_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scan_start).count();
  if (builder->state()->kind != disk::TreeBuilderState::Kind::Complete) {
    std::fprintf(stderr, "scan failed: %s\n", builder->state()->debug().c_str());
    return 1;
  }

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
  const auto context = trash::Context::read(*api->file_system, api::home_dir());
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
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
