// scan_bench [--threads N] [--ahead N] [--cold] [--snapshot] [--fds] [--converge MS] PATH
// Scans PATH over the real file system, waits for the end and prints one
// JSON line with the scan's figures. --cold first writes back and drops the
// page cache (root only), so every folder and inode comes from the device. With --snapshot it then takes the
// snapshot the user interface polls for (default limits) and writes its JSON,
// five times, and adds the median time and the JSON's size. --converge MS
// instead takes a snapshot every MS ms while the scan runs and prints, for
// each, how many of the finished snapshot's nodes it already held. --fds
// counts the process's open descriptors every 200 us during the scan and
// adds the most seen above those open before it ("peak_fds_scan"). A level
// in SPDLOG_LEVEL ("warn", "error", "off") sets every logger's, as for the
// program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "disk/disk.h"
#include "fs/fs.h"
#include "util/log.h"

namespace {

// With a list of its own, not the stack: a tree may be as deep as it is
// large.
std::uint64_t count_unreadable(const disk::NodePtr& root) {
  std::uint64_t n = 0;
  std::vector<disk::NodePtr> pending{root};
  while (!pending.empty()) {
    disk::NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->unreadable) ++n;
    for (const auto& child : node->children) pending.push_back(child.load());
  }
  return n;
}

void collect_paths(const disk::TreeSnapshot& node, const std::string& path,
                   std::set<std::string>& out) {
  out.insert(path);
  for (const auto& child : node.children) collect_paths(child, path + "/" + child.name, out);
}

// Snapshots taken every `every_ms` while the scan runs, each against the
// final one: how much of the finished tree a poll at that moment would show.
int converge(const std::string& path, int every_ms) {
  auto builder = disk::TreeBuilder::new_with_fs(
      path, [] {}, std::make_shared<fs::RealFs>());
  auto start = std::chrono::steady_clock::now();
  if (auto started = disk::TreeBuilder::trigger_rebuild(builder, std::nullopt); !started) {
    std::fprintf(stderr, "scan_bench: %s\n", started.error().display().c_str());
    return 1;
  }
  std::vector<std::pair<long, std::set<std::string>>> taken;
  while (builder->state()->is_building() ||
         builder->state()->kind == disk::TreeBuilderState::Kind::Uninit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    std::set<std::string> paths;
    collect_paths(builder->tree().to_snapshot_measured().snapshot, "", paths);
    taken.emplace_back(ms, std::move(paths));
  }
  auto end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  std::set<std::string> last;
  collect_paths(builder->tree().to_snapshot_measured().snapshot, "", last);
  for (const auto& [ms, paths] : taken) {
    std::size_t common = 0;
    for (const auto& p : paths) common += last.count(p);
    std::printf(
        "{\"at_ms\":%ld,\"before_end_ms\":%ld,\"nodes\":%zu,\"in_final\":%zu,\"final_nodes\":%zu}"
        "\n",
        ms, end_ms - ms, paths.size(), common, last.size());
  }
  return 0;
}

// The process's open descriptors now.
long open_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  long n = 0;
  while (const dirent* d = ::readdir(dir)) n += d->d_name[0] != '.' ? 1 : 0;
  ::closedir(dir);
  return n - 1;  // the listing's own
}

int usage() {
  std::fprintf(stderr, "usage: scan_bench [--threads N] [--ahead N] [--cold] [--snapshot] [--fds] [--converge MS] PATH\n");
  return 2;
}

// Writes dirty pages back and drops clean caches (page cache, dentries,
// inodes). Needs root; answers whether it was done.
bool drop_caches() {
  ::sync();
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = ::write(fd, "3\n", 2) == 2;
  ::close(fd);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  int ahead = -1;
  bool snapshot = false;
  bool cold = false;
  bool fds = false;
  int converge_ms = 0;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      if (threads <= 0) return usage();
    } else if (std::strcmp(argv[i], "--ahead") == 0 && i + 1 < argc) {
      ahead = std::atoi(argv[++i]);
      if (ahead < 0) return usage();
    } else if (std::strcmp(argv[i], "--cold") == 0) {
      cold = true;
    } else if (std::strcmp(argv[i], "--converge") == 0 && i + 1 < argc) {
      converge_ms = std::atoi(argv[++i]);
      if (converge_ms <= 0) return usage();
    } else if (std::strcmp(argv[i], "--snapshot") == 0) {
      snapshot = true;
    } else if (std::strcmp(argv[i], "--fds") == 0) {
      fds = true;
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  if (const char* level = std::getenv("SPDLOG_LEVEL"); level && *level)
    util::set_log_filter(util::LogFilter{spdlog::level::from_str(level), {}});

  if (threads > 0) disk::set_pool_threads(threads);
  threads = disk::pool_threads();
  if (ahead < 0) ahead = disk::TreeBuilder::kReadAheadPerWorker;
  if (cold && !drop_caches()) {
    std::fprintf(stderr, "scan_bench: --cold: cannot drop the page cache (needs root)\n");
    return 1;
  }

  if (converge_ms > 0) return converge(path, converge_ms);

  const long fds_before = open_fds();
  std::atomic<long> peak_fds{fds_before};
  std::atomic<bool> scanned{false};
  std::thread watch;
  if (fds) {
    watch = std::thread([&] {
      while (!scanned.load()) {
        peak_fds.store(std::max(peak_fds.load(), open_fds()));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  auto built = disk::TreeBuilder::blocking_builder(path, std::make_shared<fs::RealFs>(), ahead);
  scanned.store(true);
  if (watch.joinable()) watch.join();
  auto scan_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  if (!built) {
    std::fprintf(stderr, "scan_bench: %s\n", built.error().display().c_str());
    return 1;
  }
  const auto& builder = **built;
  disk::NodePtr root = builder.tree().load();

  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);

  nlohmann::ordered_json out;
  out["total_size"] = disk::total_size(*root);
  out["folder_count"] = builder.stats.folder_count.load();
  out["file_count"] = builder.stats.file_count.load();
  out["hard_link_count"] = builder.stats.hard_link_count.load();
  out["unreadable_count"] = count_unreadable(root);
  out["scan_ms"] = scan_ms;
  out["threads"] = threads;
  out["ahead_per_worker"] = ahead;
  out["cold"] = cold;
  out["peak_rss_kb"] = usage.ru_maxrss;
  out["blocked_listings"] = builder.stats.blocked_listings.load();
  out["listed_ahead"] = builder.stats.listed_ahead.load();
  out["kept_folders_peak"] = builder.stats.kept_folders_peak.load();
  out["held_ahead_peak"] = builder.stats.held_ahead_peak.load();
  if (fds) out["peak_fds_scan"] = peak_fds.load() - fds_before;
  if (snapshot) {
    std::vector<double> runs_ms;
    std::size_t bytes = 0;
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      auto measured = builder.tree().to_snapshot_measured();
      std::string json;
      disk::append_json(json, measured.snapshot);
      auto t1 = std::chrono::steady_clock::now();
      runs_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      bytes = json.size();
    }
    std::sort(runs_ms.begin(), runs_ms.end());
    out["snapshot_ms"] = std::round(runs_ms[runs_ms.size() / 2] * 1000) / 1000;
    out["snapshot_bytes"] = bytes;
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
