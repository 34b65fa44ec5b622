#include "util/data_home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <string_view>

#include "util/file.h"
#include "util/log.h"
#include "util/path_components.h"
#include "util/within.h"

namespace util {
namespace {

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

std::optional<std::string> absolute_env(const char* name) {
  if (const char* value = std::getenv(name); is_absolute(value)) return std::string(value);
  return std::nullopt;
}

// Where a user's data folder lies in their home when nothing else names it.
constexpr const char* kDataBelowHome = "/.local/share";

std::optional<std::string> base_dir(const char* variable, const char* below_home) {
  if (auto given = absolute_env(variable)) return given;
  if (auto home = home_folder()) return *home + below_home;
  return std::nullopt;
}

// The kinds a desktop knows, as they stand in "XDG_<KIND>_DIR".
constexpr std::array<std::string_view, 8> kSpecialKinds{
    "DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "PUBLICSHARE", "TEMPLATES", "VIDEOS"};

// One line's folder: XDG_<KIND>_DIR="$HOME/..." or XDG_<KIND>_DIR="/...",
// shell-quoted; nullopt for anything else.
std::optional<std::pair<std::string_view, std::string>> special_dir_line(
    std::string_view line, const std::optional<std::string>& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with("XDG_")) return std::nullopt;
  line.remove_prefix(4);
  std::optional<std::string_view> kind;
  for (std::string_view k : kSpecialKinds) {
    if (line.starts_with(k) && line.substr(k.size()).starts_with("_DIR")) {
      kind = k;
      line.remove_prefix(k.size() + 4);
      break;
    }
  }
  if (!kind) return std::nullopt;
  skip_blanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;

  std::string path;
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
    if (!home) return std::nullopt;
    path = *home + value.substr(5);
  } else if (value.starts_with('/')) {
    path = value;
  } else {
    return std::nullopt;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string home_itself = home.value_or("");
  while (home_itself.size() > 1 && home_itself.back() == '/') home_itself.pop_back();
  if (path == home_itself || path == "/") return std::nullopt;
  return std::pair(*kind, std::move(path));
}

// The home of `uid` in the password database, when absolute.
std::optional<std::string> password_home(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !is_absolute(found->pw_dir))
    return std::nullopt;
  return std::string(found->pw_dir);
}

// Whose `folder` is: its owner, or where it does not exist yet the owner of
// the nearest folder above it, which would hold what is made there; none
// when that cannot be read.
std::optional<uid_t> folder_owner(std::string folder) {
  for (;;) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return st.st_uid;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return std::nullopt;
    folder.resize(slash == 0 ? 1 : slash);
  }
}

// A user id written in decimal digits only, as $SUDO_UID, $PKEXEC_UID and
// the login record give it; none for anything else, and for the id that
// means none (an unset login record says 4294967295).
std::optional<uid_t> decimal_uid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long long uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (error != std::errc() || end != text.data() + text.size() ||
      uid >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

// The user id a variable names ($SUDO_UID, $PKEXEC_UID).
std::optional<uid_t> uid_env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : decimal_uid(value);
}

// The user a variable names by login ($DOAS_USER), from the password
// database.
std::optional<uid_t> login_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(value, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->pw_uid;
}

// The kernel's record of who logged in to the session this process belongs
// to, which `su -`, sudo and every login keep whatever the environment
// says; none when unset (a process started outside any login).
std::optional<uid_t> login_record() {
  auto text = read_file("/proc/self/loginuid");
  if (!text) return std::nullopt;
  std::string_view uid = *text;
  while (!uid.empty() && (uid.back() == '\n' || uid.back() == ' ')) uid.remove_suffix(1);
  return decimal_uid(uid);
}

// `path` with every link resolved; none when it does not exist.
std::optional<std::string> resolved(const std::string& path) {
  char out[PATH_MAX];
  if (::realpath(path.c_str(), out) == nullptr) return std::nullopt;
  return std::string(out);
}

// What start-up saw of a folder: its owner (folder_owner) and where it lies
// once every link is resolved; not `answered` when its drive did not answer
// in time.
struct Seen {
  bool answered = false;
  std::optional<uid_t> owner;
  std::optional<std::string> real;
};

// Start-up's looks at folders, each taken once and all of them within one
// limit, so that a drive that stopped answering (a network home gone away)
// holds the start no longer than a read of the program's own files may.
// Each look runs on a thread of its own (util::within) that reads no
// environment: the process still counts as having one thread while the
// environment is changed.
class Looks {
 public:
  explicit Looks(std::chrono::milliseconds limit)
      : deadline_(std::chrono::steady_clock::now() + limit) {}

  const Seen& at(const std::string& folder) {
    if (auto it = seen_.find(folder); it != seen_.end()) return it->second;
    Seen seen;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left > std::chrono::milliseconds::zero()) {
      auto looked = within<Seen>("looking at " + folder, left, [folder]() -> err::Result<Seen> {
        return Seen{true, folder_owner(folder), resolved(folder)};
      });
      if (looked) seen = std::move(*looked);
    }
    return seen_.emplace(folder, std::move(seen)).first->second;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::map<std::string, Seen> seen_;
};

// Whether `folder` is `home` or lies inside it, as given or once resolved.
// A home that resolves to "/" holds everything and is nobody's home folder.
// What lies in a home that did not answer does not answer either: a folder
// that answered lies in it by its name alone.
bool lies_in(Looks& looks, const std::string& folder, const std::string& home) {
  if (util::path_starts_with(folder, home)) return true;
  const Seen& at_home = looks.at(home);
  const Seen& at_folder = looks.at(folder);
  if (!at_folder.answered) return true;
  return at_home.real && at_folder.real && *at_home.real != "/" &&
         util::path_starts_with(*at_folder.real, *at_home.real);
}

// Adds `path` unless `to` holds it already; whether it was added.
bool add_distinct(std::vector<std::string>& to, const std::string& path) {
  for (const auto& known : to)
    if (util::same_path(known, path)) return false;
  to.push_back(path);
  return true;
}

// The base folders that may be another user's, in the order they are told.
constexpr std::array<const char*, 5> kBaseVariables{
    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// Written by settle_environment() while the process has one thread.
SetAside g_set_aside;

std::vector<std::string> special_dirs_in(const std::string& config,
                                         const std::optional<std::string>& home,
                                         const UserDirsReader& read) {
  const std::string path = config + "/user-dirs.dirs";
  auto text = read(path);
  if (!text) {
    const auto code = text.error().os_code();
    if (code == ENOENT || code == ENOTDIR) return {};
    // Asked again each second while the user trashes: said once.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      log<"quillmere::util">().warn("ignored the desktop's standard folders in {}: {}", path,
                                    text.error().display());
    return {};
  }
  // As the file is sourced by a shell: a later line for a kind wins.
  std::map<std::string_view, std::string> by_kind;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (auto found = special_dir_line(rest.substr(0, end), home))
      by_kind[found->first] = std::move(found->second);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::vector<std::string> out;
  for (auto& [kind, path] : by_kind) out.push_back(std::move(path));
  return out;
}

// The other users a run as root knows of: the one that started it (sudo,
// pkexec, doas), the one the kernel's login record names (`su -` keeps no
// variable of theirs), and the owner of each folder it was given that is not
// root's. A folder whose owner cannot be read, or that did not answer, is
// another's too, but names no one.
std::vector<uid_t> known_users(Looks& looks) {
  std::vector<std::optional<uid_t>> named{uid_env("SUDO_UID"), uid_env("PKEXEC_UID"),
                                          login_env("DOAS_USER"), login_record()};
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                               "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    if (auto given = absolute_env(variable)) named.push_back(looks.at(*given).owner);
  }
  std::vector<uid_t> users;
  for (const auto& uid : named)
    if (uid && *uid != ::geteuid() && std::ranges::find(users, *uid) == users.end())
      users.push_back(*uid);
  return users;
}

// The password-database homes of `users`; a home of "/" is nobody's home
// folder.
std::vector<std::string> homes_of(const std::vector<uid_t>& users) {
  std::vector<std::string> homes;
  for (uid_t uid : users) {
    if (auto home = password_home(uid); home && !util::same_path(*home, "/"))
      add_distinct(homes, *home);
  }
  return homes;
}

// What "$HOME" stands for in the user-dirs.dirs set aside: the home set
// aside with it, else its owner's.
std::optional<std::string> set_aside_config_home(const SetAside& aside) {
  return aside.home ? aside.home : aside.config_owner_home;
}

// Sets aside what a run as root was given of another user's folders.
SetAside set_aside_foreign_folders() {
  SetAside out;
  if (::geteuid() != 0) return out;
  Looks looks(kSmallFileLimit);
  out.users = known_users(looks);
  out.user_homes = homes_of(out.users);
  // Another user's: owned by them, or in the home of a user the run knows
  // of, which a root-owned home would otherwise let through. A folder that
  // does not answer in time counts as another's: better no files than
  // root's files in a user's home.
  auto another_users = [&](const std::string& folder) {
    const Seen& seen = looks.at(folder);
    if (!seen.answered || !seen.owner || *seen.owner != ::geteuid()) return true;
    return std::any_of(out.user_homes.begin(), out.user_homes.end(),
                       [&](const std::string& home) { return lies_in(looks, folder, home); });
  };
  const auto given_home = absolute_env("HOME");
  const bool home_aside = given_home && another_users(*given_home);
  if (home_aside) out.variables.emplace_back("HOME", *given_home);
  bool data_aside = false;
  bool config_aside = false;
  for (const char* variable : kBaseVariables) {
    auto given = absolute_env(variable);
    if (!given || !another_users(*given)) continue;
    if (variable == std::string_view("XDG_DATA_HOME")) {
      data_aside = true;
      out.data_dir = given;
    } else if (variable == std::string_view("XDG_CONFIG_HOME")) {
      config_aside = true;
      out.config_dir = given;
    }
    out.variables.emplace_back(variable, std::move(*given));
    ::unsetenv(variable);
  }
  if (out.variables.empty()) return out;
  // Below the home set aside, where no base folder of the run's own is named.
  if (home_aside) {
    out.home = given_home;
    if (!data_aside && !absolute_env("XDG_DATA_HOME")) out.data_dir = *given_home + kDataBelowHome;
    if (!config_aside && !absolute_env("XDG_CONFIG_HOME"))
      out.config_dir = *given_home + "/.config";
    // As sudo sets it: root's home from the password database.
    if (auto root_home = password_home(0))
      ::setenv("HOME", root_home->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  if (out.config_dir)
    if (auto owner = looks.at(*out.config_dir).owner) out.config_owner_home = password_home(*owner);
  return out;
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto env = absolute_env("HOME")) return env;
  if (auto entry = password_home(::getuid())) return entry;
  return absolute_env("USERPROFILE");
}

std::optional<std::string> xdg_data_home() { return absolute_env("XDG_DATA_HOME"); }

std::optional<std::string> data_dir_for(const std::optional<std::string>& home) {
  if (auto given = absolute_env("XDG_DATA_HOME")) return given;
  if (home) return *home + kDataBelowHome;
  return std::nullopt;
}

std::optional<std::string> user_data_dir() { return data_dir_for(home_folder()); }
std::optional<std::string> user_config_dir() { return base_dir("XDG_CONFIG_HOME", "/.config"); }
std::optional<std::string> user_cache_dir() { return base_dir("XDG_CACHE_HOME", "/.cache"); }

void settle_environment() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    if (!absolute_env(variable)) ::unsetenv(variable);
  g_set_aside = set_aside_foreign_folders();
  auto home = home_folder();
  if (home)
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
  if (!g_set_aside.variables.empty()) g_set_aside.home_used = home;
}

const SetAside& set_aside() { return g_set_aside; }

void KnownHomes::add_home(const std::string& home) {
  if (!is_absolute(home.c_str()) || !add_distinct(homes, home)) return;
  add_user_dirs(home + "/.config", home);
  add_data_dir(home + kDataBelowHome);
}

void KnownHomes::add_user_dirs(const std::string& config_dir,
                               const std::optional<std::string>& home) {
  if (!is_absolute(config_dir.c_str())) return;
  for (const auto& known : user_dirs)
    if (util::same_path(known.config_dir, config_dir) && known.home == home) return;
  user_dirs.push_back(UserDirs{config_dir, home});
}

void KnownHomes::add_data_dir(const std::string& data_dir) {
  if (is_absolute(data_dir.c_str())) add_distinct(data_dirs, data_dir);
}

KnownHomes known_homes() {
  const SetAside& aside = set_aside();
  KnownHomes out;
  const auto home = home_folder();
  if (home) out.add_home(*home);
  if (aside.home) out.add_home(*aside.home);
  if (auto entry = password_home(::getuid())) out.add_home(*entry);
  for (const auto& other : aside.user_homes) out.add_home(other);
  // Base folders the environment names apart from a home: this run's own,
  // and those it set aside.
  if (auto config = absolute_env("XDG_CONFIG_HOME")) out.add_user_dirs(*config, home);
  if (aside.config_dir) out.add_user_dirs(*aside.config_dir, set_aside_config_home(aside));
  if (auto data = xdg_data_home()) out.add_data_dir(*data);
  if (aside.data_dir) out.add_data_dir(*aside.data_dir);
  return out;
}

std::vector<std::string> known_special_dirs(const KnownHomes& known, const UserDirsReader& read) {
  std::vector<std::string> out;
  for (const auto& file : known.user_dirs)
    for (auto& folder : special_dirs_in(file.config_dir, file.home, read))
      out.push_back(std::move(folder));
  return out;
}

}  // namespace util
