// The Linux query of mounted disks: the mount table for what is mounted
// where, /sys/class/block for what kind of disk holds it.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "scan_measurements/scan_measurements.h"
#include "volumes/volumes.h"

namespace scan_measurements {
namespace {

std::optional<std::string> realpath_of(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The first word of a small sysfs file; empty when it can't be read.
std::string read_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The block-layer name of a mount's device: /dev/sda2 -> sda2, and
// /dev/mapper/x or /dev/disk/by-uuid/y through their links.
std::string block_name(const std::string& device) {
  return base_name(realpath_of(device).value_or(device));
}

// A partition's entry sits inside its disk's folder in sysfs.
std::string whole_disk(const std::string& sys_block, const std::string& name) {
  std::string entry = sys_block + "/" + name;
  if (!exists(entry + "/partition")) return name;
  auto resolved = realpath_of(entry);
  return resolved ? base_name(dir_name(*resolved)) : name;
}

}  // namespace

std::vector<Disk> mounted_disks_from(std::string_view mount_table, const std::string& sys_block) {
  std::vector<Disk> disks;
  for (const auto& m : volumes::imp::parse_mount_table(mount_table)) {
    Disk disk{m.device, m.mount_point, m.fs_type, DiskType::unknown, false};
    if (volumes::is_network_type(m.fs_type)) {
      disks.push_back(std::move(disk));
      continue;
    }
    if (!m.device.starts_with("/dev/")) continue;
    std::string name = block_name(m.device);
    if (name.empty() || name == "." || name == "..") continue;
    std::string disk_dir = sys_block + "/" + whole_disk(sys_block, name);
    std::string rotational = read_word(disk_dir + "/queue/rotational");
    if (rotational == "0") disk.type = DiskType::solid_state;
    if (rotational == "1") disk.type = DiskType::rotating;
    disk.removable = read_word(disk_dir + "/removable") == "1";
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::vector<Disk> mounted_disks() {
  return mounted_disks_from(volumes::imp::read_mount_table(), "/sys/class/block");
}

std::optional<std::uint64_t> DiskQuery::disk_capacity(const Disk& disk) {
  volumes::imp::Sizes sizes =
      volumes::is_network_type(disk.file_system)
          ? volumes::imp::bounded_sizes(disk.mount_point, ::statvfs, std::chrono::seconds(2), nullptr)
          : volumes::imp::sizes(disk.mount_point);
  return sizes.total;
}

}  // namespace scan_measurements
