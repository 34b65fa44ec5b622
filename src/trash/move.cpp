// One batch: the order of the paths, then check-and-move one by one.
#include <algorithm>
#include <memory>

#include "disk/path.h"
#include "trash/trash.h"
#include "util/log.h"
#include "util/path_components.h"

namespace trash {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = util::logger("quillmere::trash");
  return logger;
}

}  // namespace

std::vector<std::string> prepare(const std::vector<std::string>& texts) {
  struct Entry {
    const std::string* text;
    std::vector<std::string_view> parts;
  };
  std::vector<Entry> entries;
  entries.reserve(texts.size());
  for (const auto& t : texts) entries.push_back({&t, util::path_components(t)});

  // std::string_view compares bytes as unsigned char, and a proper prefix
  // sorts first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.parts.begin(), a.parts.end(), b.parts.begin(),
                                        b.parts.end());
  });

  std::vector<std::string> kept;
  const std::vector<std::string_view>* last = nullptr;
  for (const Entry& e : entries) {
    // Sorting puts everything inside a path right after it, so the last
    // kept path is the only one that can hold this one. A path with no
    // components (an empty text) holds nothing.
    if (last && (last->empty() ? e.parts.empty()
                               : last->size() <= e.parts.size() &&
                                     std::equal(last->begin(), last->end(), e.parts.begin())))
      continue;
    kept.push_back(*e.text);
    last = &e.parts;
  }
  return kept;
}

Outcome trash(const fs::FileSystem& file_system, disk::TreeBuilder& builder,
              std::span<const std::string> prepared, const Context& context) {
  Outcome out;
  // The moved items' own bytes; `out.trashed` keeps the paths as sent.
  std::vector<std::string> moved_items;
  for (const std::string& path : prepared) {
    auto fail = [&](Refusal reason) {
      log()->warn("not moved to the Trash path={} reason={}", disk::quoted(path), reason.debug());
      out.failed.push_back({path, std::move(reason)});
    };

    // Checked again now: the disk may have changed since the user marked it.
    auto checked = check_for_move(file_system, builder, path, context);
    if (!checked) {
      fail(std::move(checked.error()));
      continue;
    }
    // And once more at the move itself: a parent folder swapped for a link
    // since the check would move another folder's item.
    if (auto moved = file_system.trash_checked(checked->path, checked->seen); !moved) {
      fail(moved.error().changed ? Refusal::of(Refusal::Code::Changed)
                                 : Refusal::error(std::move(moved.error().text)));
      continue;
    }
    log()->info("moved to the Trash path={}", disk::quoted(checked->path));
    out.trashed_bytes += checked->item.size;
    out.trashed.push_back(path);
    moved_items.push_back(std::move(checked->path));
  }
  // Out of the scan tree all at once: each folder that lost items is rebuilt
  // once, not once per item (a batch of a folder's many children would
  // otherwise copy the folder's children for every one of them). No check
  // above depends on another path's removal: nested paths were dropped.
  // Refused only when a scan of this builder began meanwhile (an
  // administrator re-measure); that scan measures the disk afresh.
  if (builder.remove_all(moved_items) != moved_items.size()) {
    for (const std::string& path : moved_items)
      if (builder.scanned_item(path))
        log()->warn("moved to the Trash but left in the scan tree path={}", disk::quoted(path));
  }
  return out;
}

}  // namespace trash
