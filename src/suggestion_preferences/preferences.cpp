#include "suggestion_preferences/preferences.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace suggestion_preferences {

namespace {

// "/" followed by the named components joined with "/"; none for a path
// that is relative or has a ".." component.
std::optional<std::string> normalized(std::string_view path) {
  auto parts = util::path_components(path);
  if (parts.empty() || parts.front() != "/") return std::nullopt;
  std::string out;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (parts[k] == "..") return std::nullopt;
    out += '/';
    out += parts[k];
  }
  return out.empty() ? std::string("/") : out;
}

// Whether normalised `path` is `folder` or lies below it.
bool within(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::vector<std::string> texts(const State& state) {
  std::vector<std::string> out;
  out.reserve(state.excluded.size());
  for (const auto& p : state.excluded) out.push_back(util::utf8_lossy(p));
  return out;
}

// The list read from the text of its file.
struct Loaded {
  std::set<std::string, ComponentOrder> paths;
  // Whether every element is kept as written, as in a file this program
  // wrote. False when the text is no JSON array, or when some element was
  // dropped (no string, relative, ".."), respelled (a trailing or doubled
  // "/", "."), merged with an equal one or left out past kMaxPaths: the
  // first change would then write a list without it, so the file is kept.
  bool whole = false;
};

Loaded parse(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return {};
  Loaded loaded{{}, true};
  for (const auto& element : value) {
    // One unusable element costs that element, not the list.
    const auto* written = element.get_ptr<const std::string*>();
    auto path = written ? normalized(*written) : std::nullopt;
    if (!path || *path != *written) loaded.whole = false;
    if (path && !loaded.paths.insert(std::move(*path)).second) loaded.whole = false;
  }
  if (loaded.paths.size() > Preferences::kMaxPaths) {
    loaded.paths.erase(std::next(loaded.paths.begin(), Preferences::kMaxPaths),
                       loaded.paths.end());
    loaded.whole = false;
  }
  return loaded;
}

bool understood(std::string_view text) { return parse(text).whole; }

// A file of kMaxFileBytes or more is not read; nor is anything but a
// regular file, which could block start-up (a FIFO) or never end. The
// writer holds to the same cap, so every list it writes reads back whole.
constexpr util::OwnFormat kFormat{"quillmere::suggestion_preferences",
                                  Preferences::kMaxFileBytes - 1, &understood};

std::set<std::string, ComponentOrder> load(const std::filesystem::path& file) {
  auto text = util::read_own_file(file.string(), kFormat.cap);
  if (!text) return {};
  return parse(*text).paths;
}

}  // namespace

bool ComponentOrder::operator()(std::string_view a, std::string_view b) const {
  // The separator ranks below every other byte: that is the component order
  // of normalised paths.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

void Preferences::configure(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / kFile;
  auto kept = load(file);
  std::lock_guard lock(mutex_);
  state_.file = std::move(file);
  state_.excluded = std::move(kept);
}

std::expected<std::vector<std::string>, std::string> Preferences::set(std::string_view path,
                                                                      bool excluded) {
  const auto fail = [] { return std::unexpected(std::string(kExclusionFailed)); };
  auto key = normalized(path);
  if (!key) return fail();
  std::lock_guard lock(mutex_);
  auto next = state_.excluded;
  if (excluded)
    next.insert(*key);
  else
    next.erase(*key);
  if (next.size() > kMaxPaths) return fail();
  if (state_.file) {
    std::filesystem::path parent = state_.file->parent_path();
    if (parent.empty()) return fail();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail();
    nlohmann::json array = nlohmann::json::array();
    for (const auto& p : next) {
      if (!util::is_valid_utf8(p)) return fail();
      array.push_back(p);
    }
    // Escapes count: a control character takes six bytes in the file.
    std::string text = array.dump();
    if (text.size() > kFormat.cap) return fail();
    // Owner-only: the list names the user's folders. A list that could not
    // be loaded whole is kept beside the new one, not lost.
    if (!util::write_own_file(*state_.file, text, kFormat, 0600)) return fail();
  }
  state_.excluded = std::move(next);
  return texts(state_);
}

std::vector<std::string> Preferences::list() const {
  std::lock_guard lock(mutex_);
  return texts(state_);
}

bool Preferences::excludes(std::string_view path) const {
  auto key = normalized(path);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  const auto& set = state_.excluded;
  // Below the path: its contents sort directly after it.
  if (auto it = set.lower_bound(*key); it != set.end() && within(*it, *key)) return true;
  // At or above it: one look-up per folder on the way up.
  std::string_view up = *key;
  for (;;) {
    if (set.contains(up)) return true;
    if (up == "/") return false;
    auto cut = up.rfind('/');
    up = cut == 0 ? std::string_view("/") : up.substr(0, cut);
  }
}

std::optional<std::filesystem::path> Preferences::file() const {
  std::lock_guard lock(mutex_);
  return state_.file;
}

}  // namespace suggestion_preferences
