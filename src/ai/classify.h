// Privacy-safe signatures of disk items, and the well-known tool, cache and
// application locations they are recognised as.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/snapshot.h"
#include "fs/fs.h"

namespace ai {

// Rule names carried by ai::Item "rule".
namespace rules {
inline constexpr std::string_view kAndroidEmulatorData = "androidEmulatorData";
inline constexpr std::string_view kDockerDisk = "dockerDisk";
inline constexpr std::string_view kToolCache = "toolCache";
inline constexpr std::string_view kAppCache = "appCache";
inline constexpr std::string_view kDeviceSupport = "deviceSupport";
inline constexpr std::string_view kSimulatorDevice = "simulatorDevice";
inline constexpr std::string_view kNpm = "npm";
inline constexpr std::string_view kDerivedData = "derivedData";
inline constexpr std::string_view kGradleCache = "gradleCache";
inline constexpr std::string_view kArchives = "archives";
inline constexpr std::string_view kSimulator = "simulator";
inline constexpr std::string_view kCrashDumps = "crashDumps";
inline constexpr std::string_view kNodeModules = "nodeModules";
inline constexpr std::string_view kGit = "git";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kDiskImage = "diskImage";
inline constexpr std::string_view kArchive = "archive";
inline constexpr std::string_view kVirtualDisk = "virtualDisk";
inline constexpr std::string_view kBuildOutput = "buildOutput";
inline constexpr std::string_view kMediaCollection = "mediaCollection";
}  // namespace rules

struct Classification {
  std::string sig;
  bool personal = false;  // the signature withholds the item's own location
  std::optional<std::string_view> rule;

  friend bool operator==(const Classification&, const Classification&) = default;
};

// The components of `path` below `home` (compared by whole components), as
// UTF-8 text; empty for the home folder itself and for paths outside it.
std::vector<std::string> home_relative(std::string_view path, std::string_view home);

// No I/O; never fails.
Classification classify(std::string_view path, std::string_view home, bool is_file);
// The same with home_relative(path, home) already at hand.
Classification classify(std::string_view path, std::span<const std::string_view> rel,
                        bool is_file);

// classify when a rule or a fixed form names the item; none when the
// signature would be the personal form, which is dearer to build and only
// needed for the items kept.
std::optional<Classification> classify_named(std::string_view path,
                                             std::span<const std::string_view> rel, bool is_file);
// The personal form: "<personal>/file.pdf", "~/Documents/<personal>/folder".
Classification personal_form(std::span<const std::string_view> rel, std::string_view path,
                             bool is_file);

// The lower-cased extension when it is on the list that may be disclosed.
std::optional<std::string> safe_extension(std::string_view path);
// The rule of a large single file by its extension: video, disk image, ...
std::optional<std::string_view> large_file_rule(std::string_view path);
// `text` when it may be shown as a name: 1 to 80 bytes, no control
// character, no "@".
std::optional<std::string_view> previewable_label(std::string_view text);

// Whether `folder` directly holds .git, .hg or .svn (any type). A probe that
// fails other than "not found" counts as a marker.
bool has_vcs_marker(const fs::FileSystem& file_system, std::string_view folder);
// Whether `path` lies in a version-controlled tree (markers searched up to
// and including `boundary`) or holds one in one of its first 24 child
// folders as `node` lists them. `real`: the bytes on the disk of a path
// that the snapshot writes as text; empty: the text itself.
bool is_source_tree(const fs::FileSystem& file_system, std::string_view path,
                    std::string_view boundary, const disk::TreeSnapshot& node,
                    const std::function<std::string(const std::string&)>& real = {});

// `text` without control characters (U+0000 to U+001F, U+007F to U+009F),
// cut to its first `limit` remaining characters (not bytes); invalid bytes
// become U+FFFD.
std::string bounded_text(std::string_view text, std::size_t limit = 80);

// `parent` joined with `name` by one "/".
std::string join_path(std::string_view parent, std::string_view name);
// Whether `inner` is `outer` or lies below it, by whole components; both
// written without repeated or trailing separators (the root excepted).
bool path_within(std::string_view inner, std::string_view outer);

}  // namespace ai
