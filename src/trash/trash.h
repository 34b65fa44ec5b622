// Moving scanned items to the desktop's trash, and the rules that decide
// whether a path may go at all. A wrong "yes" here loses a user's files or
// breaks their system, so every path is checked against the rules again
// immediately before it moves.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "disk/node.h"
#include "disk/tree_builder.h"
#include "fs/fs.h"
#include "util/data_home.h"

namespace trash {

// Why a path may not be moved to the trash. The front end shows a text per
// code, so the codes never change.
struct Refusal {
  enum class Code {
    ScanRoot,
    VolumeRoot,
    System,
    AppBundle,
    UserFolder,
    NotInScan,
    Missing,
    Changed,
    Symlink,
    SameName,        // another item of the folder reads alike on the page
    SameNameFolder,  // a folder on the way reads like another on the page
    ManagedApp,      // detail: the managing application's name
    Error,           // detail: the operating system's error as displayed
  };

  Code code = Code::NotInScan;
  std::string detail;  // used by ManagedApp and Error only

  static Refusal of(Code code) { return Refusal{code, {}}; }
  static Refusal managed_app(std::string manager) { return {Code::ManagedApp, std::move(manager)}; }
  static Refusal error(std::string message) { return {Code::Error, std::move(message)}; }
  // The refusal whose JSON code is `code`; none for a code of no refusal.
  static std::optional<Refusal> of_code(std::string_view code);

  // The JSON code: "scan_root", "volume_root", ...
  std::string_view code_text() const;
  // The log form: the variant's name, with its field where it has one
  // (`ManagedApp { manager: "Steam" }`).
  std::string debug() const;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// {"code": ...} followed by "manager" or "message" for the variants that
// carry one.
void to_json(nlohmann::ordered_json& j, const Refusal& refusal);

// Accepted, with what the tree knows of the path, or refused.
using Checked = std::expected<disk::ScannedItem, Refusal>;

// One component against one list name: valid UTF-8, the same length in
// bytes, equal once ASCII letters are folded (no other byte is folded).
bool eq(std::string_view component, std::string_view name);
// Whether the first names.size() components match `names` one by one.
bool starts_with(std::span<const std::string_view> components,
                 std::span<const std::string_view> names);

// What one rule refuses: a path itself, or a folder together with
// everything inside it, whatever that is named.
struct Protection {
  Refusal::Code code = Refusal::Code::System;
  bool contents = false;

  friend bool operator==(const Protection&, const Protection&) = default;
};

// The refusal that the names alone call for (system locations, trash
// folders, application bundles, top folders, home folders and their
// standard folders), if any. `components` are the named components of an
// absolute path, the root excluded. Touches neither the disk nor the tree.
std::optional<Refusal> protected_location(std::span<const std::string_view> components);
// The same with the rule's reach: `contents` when every path inside the
// folder is refused too, whatever its names (/etc, /usr/share, a trash
// folder, a bundle), not when only the folder itself is (/usr, /home).
std::optional<Protection> location_protection(std::span<const std::string_view> components);

// The system locations refused with everything inside them, as absolute
// paths spelled as the rules spell them (/etc, /var/lib, ...). The folders
// of /usr, which are refused the same way, have no fixed names and are not
// listed.
std::vector<std::string> system_locations();

// The home trash of a user whose home is `home`: the one in the data folder
// util::data_dir_for gives; none without one.
std::optional<std::string> home_trash(const std::optional<std::string>& home);

// What every check of one batch shares, read once per batch: the volumes'
// mount points and every mount point of the mount table (never from
// file-system statistics, so a dead network mount cannot hold the batch),
// every folder that may be a home trash (resolved as far as it exists, as
// it may not be made yet), and every home the run knows of and its users'
// standard folders (documents, downloads, ...), each as given
// and as resolved, and the identities of these folders and of those above
// them, of the system folders and of the volumes' trash folders; the
// identities of the scan root and the folders above it are added by the
// first check under that root.
struct Context {
  std::vector<std::string> volume_paths;
  std::vector<std::string> home_trash_folders;
  std::vector<std::string> mount_points;
  std::vector<std::string> home_folders;
  std::vector<std::string> standard_folders;
  // The program's own data folder, as given and as resolved; empty until
  // added.
  std::vector<std::string> own_folders;
  // Each folder above that exists, and every folder that holds one, the
  // system locations at the root and the folders of /usr, and the trash
  // folders at the top of each volume, by device and inode, with the
  // refusal each gets at its own path and, where its rule also refuses
  // everything inside it (the home trash, the program's data folder, a
  // trash or system folder), the refusal of what it holds: reached under
  // another name through a bind mount, which is no link, the folder and
  // what lies inside it get the same. Sorted by identity; read again with
  // the folders.
  struct Protected {
    fs::FileId id;
    Refusal::Code code;
    std::optional<Refusal::Code> inside;
  };
  std::vector<Protected> identities;
  // Those of the system folders and the volumes' trash folders, read once
  // with the context: adding a folder to it reads none of them again.
  std::vector<Protected> system_identities;

  // The scan root and each folder above it by identity, the root first: the
  // tree knows the folders below the root only. Read by the first check
  // under a root and kept for the other checks of this context and of its
  // copies, which share it.
  struct RootFolders {
    std::mutex mutex;
    std::string root;
    std::shared_ptr<const std::vector<fs::FileId>> ids;
  };
  std::shared_ptr<RootFolders> root_folders = std::make_shared<RootFolders>();

  // Adds the program's own data folders: neither they, nor anything in
  // them, nor a folder holding one may go. Read together.
  void add_own_folders(const fs::FileSystem& file_system, const std::vector<std::string>& folders);

  // `known` are the homes the run knows of (util::known_homes), each with
  // the trash in each of its data folders; `standard_folders` are the
  // desktop's standard folders those homes' users name
  // (util::known_special_dirs).
  static Context read(const fs::FileSystem& file_system, const util::KnownHomes& known,
                      const std::vector<std::string>& standard_folders);
};

// Whether a folder of this name directly inside a home folder is one of the
// home's standard folders (Documents, Downloads, ...), ignoring ASCII case.
bool is_home_standard_folder(std::string_view name);

// The rules that read only the text of the path, the scan root and the
// context: none when the path passes them.
std::optional<Refusal> check_location(std::string_view root_path, std::string_view path,
                                      const Context& context);

// Whether `path` may be moved to the trash, and if so what the tree knows of
// it. Never fails and never changes anything: every problem is a refusal.
Checked check(const fs::FileSystem& file_system, const disk::TreeBuilder& builder,
              std::string_view path, const Context& context);

// An accepted path with what the check saw on the disk, so the move can
// refuse a parent folder or item swapped after the check.
struct Accepted {
  disk::ScannedItem item;
  fs::TrashExpect seen;
  std::string path;  // the item's own bytes (disk::TreeBuilder::resolve_shown)
};
std::expected<Accepted, Refusal> check_for_move(const fs::FileSystem& file_system,
                                                const disk::TreeBuilder& builder,
                                                std::string_view path, const Context& context);

// One path that was not moved, and why.
struct Failure {
  std::string path;
  Refusal reason;

  friend bool operator==(const Failure&, const Failure&) = default;
};
void to_json(nlohmann::ordered_json& j, const Failure& failure);

// The answer of one batch.
struct Outcome {
  std::vector<std::string> trashed;  // in processing order, as sent
  std::uint64_t trashed_bytes = 0;   // tree sizes of the moved items
  std::vector<Failure> failed;       // in processing order

  friend bool operator==(const Outcome&, const Outcome&) = default;
};
void to_json(nlohmann::ordered_json& j, const Outcome& outcome);

// The paths of a request in the order they are processed: sorted component
// by component (bytes; a proper prefix first), duplicates removed (the first
// of equal paths kept) and paths inside a kept path dropped.
std::vector<std::string> prepare(const std::vector<std::string>& texts);

// Checks and moves each prepared path in turn, takes each moved item out of
// the tree and counts its tree size. One path's failure never stops the
// others.
Outcome trash(const fs::FileSystem& file_system, disk::TreeBuilder& builder,
              std::span<const std::string> prepared, const Context& context);

}  // namespace trash
