/*
 * Turns a path into a Classification: a signature that may be shown or sent on, plus a rule name
 * when the location is recognised. classify splits the path below the home folder with
 * home_relative, tries the fixed file patterns and folder rules of classify_named, and falls back
 * to personal_form, which hides the location and keeps at most a personal top folder and a listed
 * extension. Names that reach a signature pass previewable_label first. The rest holds path
 * helpers, text bounding and the version-control probes behind is_source_tree, which read the disk
 * through the given fs::FileSystem.
 */
#include "ai/classify.h"

#include <algorithm>
#include <array>

#include "ai/privacy.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai {

namespace {

// Top-level home folders whose contents count as personal: a folder path naming one anywhere gets
// no folder rule in classify_named, and personal_form keeps the name only when it is the first
// home-relative component.
constexpr std::array<std::string_view, 6> kPersonalFolders = {
    "Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"};

// All lower-case ASCII, so listed_extension can match after folding only A to Z.
constexpr std::array<std::string_view, 24> kSafeExtensions = {
    "pdf", "zip", "dmg", "mp4", "mov", "jpg",  "png", "txt", "csv",  "jpeg", "heic", "sqlite",
    "db",  "iso", "qcow2", "mp3", "wav", "docx", "xlsx", "json", "rs", "js", "ts", "py"};

// Matched by spells against the whole home-relative path, so "Library/Caches/x" does not match
// "Library/Caches".
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kExactFolders = {{
    {".npm/_cacache", rules::kNpm},
    {"Library/Developer/Xcode/DerivedData", rules::kDerivedData},
    {"Library/Caches", rules::kAppCache},
    {".gradle/caches", rules::kGradleCache},
    {".cache", rules::kToolCache},
    {"Library/Developer/Xcode/Archives", rules::kArchives},
    {"Library/Developer/CoreSimulator", rules::kSimulator},
    {"AppData/Local/CrashDumps", rules::kCrashDumps},
}};

constexpr std::array<std::string_view, 3> kDeviceSupport = {
    "iOS DeviceSupport", "tvOS DeviceSupport", "watchOS DeviceSupport"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_personal_folder(std::string_view s) { return one_of(s, kPersonalFolders); }

// Names that previewable_label refuses, such as an empty one, one over 80 bytes or one holding
// "@", show as "<app>".
std::string label(std::string_view text) {
  auto ok = previewable_label(text);
  return ok ? std::string(*ok) : std::string("<app>");
}

// Whether the folder holding `path` is the home folder itself (count 1), or,
// outside it, a name the privacy pass hides (a user, a drive, a server).
bool names_a_person(std::string_view path, std::size_t count) {
  // count is the number of components below home, so 1 means the parent is home itself, and deeper
  // home paths never name a person here. Count 0 means the path is outside home, and the parent is
  // tested by whether mask_pieces changes the second-to-last piece.
  if (count == 1) return true;
  if (count > 1) return false;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto pieces = split_pieces(util::utf8_lossy(path));
  auto masked = pieces;
  mask_pieces(masked);
  // With fewer than two pieces there is no parent to test, which counts as not naming a person.
  return pieces.size() >= 2 && masked[pieces.size() - 2] != pieces[pieces.size() - 2];
}

// Whether the components joined by "/" spell `text`, without joining them.
bool spells(std::span<const std::string_view> rel, std::string_view text) {
  // Example: rel {"Library","Caches"} consumes "Library", then "/", then "Caches", leaving
  // nothing, so it matches "Library/Caches". A third component would need another "/" and fails,
  // and rel {"Lib"} against "Library" fails because "rary" is left over.
  for (std::size_t k = 0; k < rel.size(); ++k) {
    if (k) {
      if (!text.starts_with('/')) return false;
      text.remove_prefix(1);
    }
    if (!text.starts_with(rel[k])) return false;
    text.remove_prefix(rel[k].size());
  }
  return text.empty();
}

// Calls `f` on each named component of `path` (no root, no empty or "."
// components), top first.
template <typename F>
void for_each_name(std::string_view path, F&& f) {
  std::size_t i = 0;
  // Running while i <= size reads the piece after the last "/"; for "/a//b/" f sees only "a" and
  // "b", the empty pieces before, between and after being skipped.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") f(part);
    i = end + 1;
  }
}

// The last named component of `path`.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes go first, so "/a/b/" gives "b"; a path with no slash is its own last
  // component, and the root gives an empty view.
  auto cut = path.rfind('/');
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return last == "/" ? std::string_view() : last;
}

// Computed at compile time from the list: "sqlite", at 6 bytes, is the longest, and this sizes the
// stack buffer in listed_extension.
constexpr std::size_t kLongestSafeExtension =
    std::max_element(kSafeExtensions.begin(), kSafeExtensions.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();

// safe_extension as a view into the list, without building the lower-cased
// text: it runs for most files of a scan.
std::optional<std::string_view> listed_extension(std::string_view path) {
  std::string_view last = last_component(path);
  auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".pdf" and "notes" both give none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = last.substr(dot + 1);
  // Every listed extension is short ASCII: a longer or non-ASCII one (invalid
  // UTF-8 included) matches none.
  if (ext.size() > kLongestSafeExtension) return std::nullopt;
  // The length check above keeps the copy inside this buffer. Only A to Z are folded, so
  // "Report.PDF" finds "pdf", while bytes above 0x7F stay as they are and match nothing.
  char lower[kLongestSafeExtension];
  for (std::size_t k = 0; k < ext.size(); ++k) {
    char c = ext[k];
    lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  auto it = std::find(kSafeExtensions.begin(), kSafeExtensions.end(),
                      std::string_view(lower, ext.size()));
  if (it == kSafeExtensions.end()) return std::nullopt;
  // The view points into the static list, so it outlives path and is always the lower-case
  // spelling.
  return *it;
}

// Code point at `i` of valid UTF-8, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // A length of 0 from utf8_sequence_length costs one byte and reads as U+FFFD, so callers always
  // move forward.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = util::utf8_sequence_length(s, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte keeps its payload bits by sequence length, and each continuation byte adds its
  // low 6 bits.
  char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Classification personal_form(std::span<const std::string_view> rel, std::string_view path,
                             bool is_file) {
  std::string sig;
  // Example: rel {"Documents","tax"} for the file ".../Documents/tax/Return.PDF" gives
  // "~/Documents/<personal>/file.pdf", and a folder outside home gives "<personal>/folder". The
  // item's own name never enters the signature, and the result carries no rule.
  if (!rel.empty() && is_personal_folder(rel[0])) {
    sig = "~/" + std::string(rel[0]) + "/<personal>/";
  } else {
    sig = "<personal>/";
  }
  if (is_file) {
    sig += "file";
    if (auto ext = listed_extension(path)) {
      sig += '.';
      sig += *ext;
    }
  } else {
    sig += "folder";
  }
  return {std::move(sig), true, std::nullopt};
}

std::string bounded_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  // kept counts only characters written, so dropped controls do not count toward limit.
  for (std::size_t i = 0; i < text.size() && kept < limit;) {
    std::size_t start = i;
    char32_t c = next_code_point(text, i);
    if (is_control(c)) continue;
    // A real U+FFFD in the input is copied as its own bytes; only a byte that failed to decode,
    // with a sequence length of 0, is replaced by the three-byte encoding of U+FFFD.
    if (c == 0xFFFD && util::utf8_sequence_length(text, start) == 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(start, i - start));
    ++kept;
  }
  return out;
}

std::string join_path(std::string_view parent, std::string_view name) {
  std::string out(parent);
  // One "/" is added unless parent already ends in one: "/" with "a" gives "/a", and an empty
  // parent also gives "/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool path_within(std::string_view inner, std::string_view outer) {
  if (!inner.starts_with(outer)) return false;
  // By whole components, "/a/b/c" lies within "/a/b" but "/a/bc" does not. An outer ending in "/",
  // such as the root, holds anything that starts with it.
  return inner.size() == outer.size() || (!outer.empty() && outer.back() == '/') ||
         inner[outer.size()] == '/';
}

std::vector<std::string> home_relative(std::string_view path, std::string_view home) {
  auto p = util::path_components(path);
  auto h = util::path_components(home);
  std::vector<std::string> out;
  // An empty home never matches. A home with at least as many components as the path is the path
  // itself or unrelated, and both give nothing.
  if (h.empty() || h.size() >= p.size() || !std::equal(h.begin(), h.end(), p.begin())) return out;
  out.reserve(p.size() - h.size());
  for (std::size_t k = h.size(); k < p.size(); ++k)
    out.push_back(util::is_valid_utf8(p[k]) ? std::string(p[k]) : util::utf8_lossy(p[k]));
  return out;
}

Classification classify(std::string_view path, std::string_view home, bool is_file) {
  auto rel = home_relative(path, home);
  // views point into rel, which lives until this call returns; the result copies the text it needs
  // into its own strings, and its rule points to the constants in rules.
  std::vector<std::string_view> views(rel.begin(), rel.end());
  return classify(path, views, is_file);
}

Classification classify(std::string_view path, std::span<const std::string_view> rel,
                        bool is_file) {
  if (auto named = classify_named(path, rel, is_file)) return std::move(*named);
  return personal_form(rel, path, is_file);
}

std::optional<Classification> classify_named(std::string_view path,
                                             std::span<const std::string_view> rel, bool is_file) {
  const std::size_t count = rel.size();
  if (is_file) {
    // Only two file locations are recognised, both at exact depth. The Docker pattern leaves
    // rel[5] free, which the signature shows as <n>. Any other file falls through to personal_form
    // in classify.
    if (count == 4 && rel[0] == ".android" && rel[1] == "avd" && rel[2].size() >= 4 &&
        rel[2].ends_with(".avd") && rel[3] == "userdata-qemu.img.qcow2") {
      return Classification{"~/.android/avd/<device>.avd/userdata-qemu.img.qcow2", false,
                            rules::kAndroidEmulatorData};
    }
    if (count == 8 && rel[0] == "Library" && rel[1] == "Containers" &&
        rel[2] == "com.docker.docker" && rel[3] == "Data" && rel[4] == "vms" &&
        rel[6] == "data" && rel[7] == "Docker.raw") {
      return Classification{"~/Library/Containers/com.docker.docker/Data/vms/<n>/data/Docker.raw",
                            false, rules::kDockerDisk};
    }
    return std::nullopt;
  }

  // A personal folder anywhere on the way, also above the home folder, wins
  // over every folder rule.
  bool personal = false;
  // Runs over the full path rather than rel; ".." pieces are not tested.
  for_each_name(path, [&](std::string_view part) {
    personal = personal || (part != ".." && is_personal_folder(part));
  });
  if (personal) return std::nullopt;

  // Tool and app names go through label, so a name that may not be shown becomes "<app>" while the
  // rule is kept.
  if (count == 2 && rel[0] == ".cache")
    return Classification{"~/.cache/" + label(rel[1]), false, rules::kToolCache};
  if (count == 3 && rel[0] == "Library" && rel[1] == "Caches")
    return Classification{"~/Library/Caches/" + label(rel[2]), false, rules::kAppCache};
  if (count == 5 && rel[0] == "Library" && rel[1] == "Developer") {
    if (rel[2] == "Xcode" && one_of(rel[3], kDeviceSupport))
      return Classification{"~/Library/Developer/Xcode/" + std::string(rel[3]) + "/<version>",
                            false, rules::kDeviceSupport};
    if (rel[2] == "CoreSimulator" && rel[3] == "Devices")
      return Classification{"~/Library/Developer/CoreSimulator/Devices/<device>", false,
                            rules::kSimulatorDevice};
  }
  if (count == 6 && rel[0] == "Library" && rel[1] == "Containers" && rel[3] == "Data" &&
      rel[4] == "Library" && rel[5] == "Caches") {
    return Classification{"~/Library/Containers/" + label(rel[2]) + "/Data/Library/Caches",
                          false, rules::kAppCache};
  }
  // The longest of the exact paths has four components.
  if (count > 0 && count <= 4) {
    // Each entry spells a different path, so at most one can match.
    for (auto [text, rule] : kExactFolders)
      if (spells(rel, text)) return Classification{"~/" + std::string(text), false, rule};
  }
  std::string_view own = last_component(path);
  if (own == "node_modules") {
    std::string parent = "<parent>";
    // The holder is the last component once "node_modules" is cut off; last_component strips the
    // slash left behind.
    std::string_view holder = last_component(path.substr(0, path.size() - own.size()));
    if (util::is_valid_utf8(holder) && previewable_label(holder) && !names_a_person(path, count))
      parent = std::string(holder);
    return Classification{"*/" + parent + "/node_modules", false, rules::kNodeModules};
  }
  if (own == ".git") return Classification{"*/.git", false, rules::kGit};
  return std::nullopt;
}

std::optional<std::string> safe_extension(std::string_view path) {
  if (auto ext = listed_extension(path)) return std::string(*ext);
  return std::nullopt;
}

std::optional<std::string_view> large_file_rule(std::string_view path) {
  auto ext = listed_extension(path);
  if (!ext) return std::nullopt;
  // Only the video, disk image, zip and qcow2 extensions have a large-file rule; other listed
  // extensions such as pdf give none.
  if (*ext == "mp4" || *ext == "mov") return rules::kVideo;
  if (*ext == "dmg" || *ext == "iso") return rules::kDiskImage;
  if (*ext == "zip") return rules::kArchive;
  if (*ext == "qcow2") return rules::kVirtualDisk;
  return std::nullopt;
}

std::optional<std::string_view> previewable_label(std::string_view text) {
  // The limit counts bytes, not characters.
  if (text.empty() || text.size() > 80) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (is_control(c) || c == U'@') return std::nullopt;
  }
  return text;
}

bool has_vcs_marker(const fs::FileSystem& file_system, std::string_view folder) {
  for (std::string_view marker : {".git", ".hg", ".svn"}) {
    // A marker that is found, or whose probe fails for any reason but NotFound, ends the search
    // with true.
    auto md = file_system.symlink_metadata(join_path(folder, marker));
    if (md || !md.error().is_kind(err::Kind::NotFound)) return true;
  }
  return false;
}

bool is_source_tree(const fs::FileSystem& file_system, std::string_view path,
                    std::string_view boundary, const disk::TreeSnapshot& node,
                    const std::function<std::string(const std::string&)>& real) {
  // Each probe uses the path as real returns it, or as written when real is empty.
  const auto on_disk = [&](std::string text) { return real ? real(text) : text; };
  std::string cur(path);
  // Walks from path up through its parents while util::path_starts_with still places them under
  // boundary, so boundary itself is probed and nothing above it. The root is probed once and ends
  // the walk, as does a path with no slash left.
  while (!cur.empty() && util::path_starts_with(cur, boundary)) {
    if (has_vcs_marker(file_system, on_disk(cur))) return true;
    if (cur == "/") break;
    auto cut = cur.find_last_of('/');
    if (cut == std::string::npos) break;
    // A cut at index 0 means the parent is the root: "/a" becomes "/".
    cur = cut == 0 ? "/" : cur.substr(0, cut);
  }
  int tested = 0;
  for (const auto& child : node.children) {
    if (child.is_file) continue;
    bool hit = has_vcs_marker(file_system, on_disk(join_path(path, child.name)));
    // Files are skipped without counting. The loop stops at the first child folder holding a
    // marker, or returns false after the 24th folder probed without one.
    if (hit || ++tested == 24) return hit;
  }
  return false;
}

}  // namespace ai
