// Which items of a finished scan the assistant would talk about: clean-up
// candidates of the whole tree, or the one item the user asks about.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/records.h"
#include "disk/snapshot.h"
#include "fs/fs.h"

namespace ai {

inline constexpr std::uint64_t kMiB100 = 104'857'600;
inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kGiB5 = 5'368'709'120;
inline constexpr std::size_t kMaxSelected = 30;
inline constexpr std::size_t kMaxSummaryEntries = 6;

// The only failure of select: the asked-for path is no node of the snapshot.
inline constexpr std::string_view kNotInScan = "ai_not_in_scan";

// Whether a path (its UTF-8 text) may be suggested for the trash: not hidden
// by the user and not refused by the trash rules.
using Markable = std::function<bool(const std::string& path_text)>;

// Candidate rank inside select only: location match 3, large file 2, media
// collection 1, none 0.
using CandidateClass = std::uint8_t;
using Candidates = std::vector<std::pair<Item, CandidateClass>>;

// The bytes on the disk of an item of the scan, whose path the snapshot
// writes as text (U+FFFD for bytes that are not UTF-8); empty: the text.
using RealPath = std::function<std::string(const std::string& path_text)>;

struct SelectContext {
  const std::optional<std::string>& focus;
  const std::string& home;
  const fs::FileSystem& file_system;
  const Markable& markable;
  RealPath real = {};
};

// Without `focus`: at most 30 markable candidates, none inside another,
// largest first, numbered from 0. With it: the one item at that path,
// candidate or not, or kNotInScan. The disk is read through `real`.
std::expected<std::vector<Item>, std::string> select(const disk::TreeSnapshot& root,
                                                     const std::optional<std::string>& focus,
                                                     const std::string& home,
                                                     const fs::FileSystem& file_system,
                                                     const Markable& markable,
                                                     const RealPath& real = {});

// The rule walk over `node` (at `path`) and everything below it, appending
// what it finds to `out`.
void walk(const disk::TreeSnapshot& node, std::string path, Candidates& out,
          const SelectContext& context);

// "2 .mp4", "41 files", "3 folders": at most six, in byte order of the key.
std::vector<std::string> children_summary(const disk::TreeSnapshot& node);

}  // namespace ai
