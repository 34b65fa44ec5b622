// Where this user's files go, by the XDG base-directory rules: the one place
// that decides the home, the data, configuration and cache folders and the
// desktop's standard folders, for the program's own files and for the home
// trash alike.
//
// A relative base folder is invalid and ignored, as if unset: taken as given
// it would name a folder relative to whatever the working folder happens to
// be. Where no folder can be found, the answer is none, and the caller keeps
// no file rather than writing to "/" or to the working folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "err/error.h"

namespace util {

// This user's home, the one answer every part of the program takes: $HOME
// when it holds an absolute path, else the password database's entry for
// the real user id, else $USERPROFILE when absolute; none without any.
// $HOME comes first because the libraries that keep the user's files
// (GLib's trash, GTK's settings) take it first too: a home decided
// otherwise would name another trash than the one the desktop fills. A run
// as root given another user's $HOME has it replaced by settle_environment().
std::optional<std::string> home_folder();

// $XDG_DATA_HOME when it holds an absolute path.
std::optional<std::string> xdg_data_home();

// This user's base folders, always absolute: the variable when it holds an
// absolute path, else the default below home_folder(); none without either.
std::optional<std::string> user_data_dir();    // $XDG_DATA_HOME, ~/.local/share
std::optional<std::string> user_config_dir();  // $XDG_CONFIG_HOME, ~/.config
std::optional<std::string> user_cache_dir();   // $XDG_CACHE_HOME, ~/.cache

// The data folder by the rule of user_data_dir for a user whose home is
// `home`: $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::string> data_dir_for(const std::optional<std::string>& home);

// Makes the environment say what the rules above decide, for the libraries
// that read it themselves (GLib, GTK, WebKit, dconf, the graphics driver),
// which would otherwise keep their caches and settings below the working
// folder: drops $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME when
// not absolute, and sets $HOME to home_folder(), or unsets it when there is
// none.
//
// A run as root keeps nothing in another user's folders (the environment of
// `sudo -E`): whatever root made there would stay root's, and the user's own
// runs could no longer change it. A folder is another user's when it or the
// nearest folder above it that exists belongs to another user, or when it
// lies in the home that the password database gives a user the run knows of
// (SetAside::users), whoever owns that home. $HOME, when another user's,
// gives way to root's home from the password database (none without an
// entry), as sudo sets it; each such base folder ($XDG_DATA_HOME,
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_STATE_HOME, $XDG_RUNTIME_DIR) is
// dropped. set_aside() tells what was.
//
// Its looks at folders take kSmallFileLimit in all, whatever drive they are
// on: a folder that did not answer by then counts as another user's.
//
// Call it first thing, while the process has one thread: changing the
// environment is not safe while another reads it (the threads its looks run
// on read none).
void settle_environment();

// What the last settle_environment() set aside: the other user's folders a
// run as root was given. Empty `variables` when it set nothing aside.
struct SetAside {
  // "HOME", "XDG_DATA_HOME", ... as they were given, in that order.
  std::vector<std::pair<std::string, std::string>> variables;
  // That user's home and base folders as the given environment named them
  // (absolute; none where it named none).
  std::optional<std::string> home;
  std::optional<std::string> data_dir;
  std::optional<std::string> config_dir;
  // The home the run uses: root's own; none when root has no password
  // entry, and the run keeps no files.
  std::optional<std::string> home_used;
  // The home, from the password database, of the user who owns the
  // configuration folder set aside (or the nearest folder above it); none
  // when no configuration folder was set aside or its owner has no entry.
  std::optional<std::string> config_owner_home;
  // The other users a run as root knows of, each once: those that $SUDO_UID,
  // $PKEXEC_UID and $DOAS_USER name, the one the kernel's login record
  // (/proc/self/loginuid) names, and the owner of each folder it was given;
  // never root. Empty in any other run. Every part of the program that
  // keeps a user's things safe, or their names out of a report, takes them
  // from here.
  std::vector<uid_t> users;
  // Their homes, from the password database, where absolute and not "/".
  std::vector<std::string> user_homes;
};
// Read after settle_environment() returned, from any thread.
const SetAside& set_aside();

// Reads "user-dirs.dirs" whole, at most kUserDirsCap bytes of it. The
// caller decides how: on a command's path, within the command's time limit
// (read_own_file_within), since the file is the user's and may lie on a
// drive that no longer answers.
using UserDirsReader = std::function<err::Result<std::string>(const std::string& path)>;

// More than any real "user-dirs.dirs" holds: eight lines of at most a
// PATH_MAX each come to 32 KiB, and the file written by the desktop's tools
// is under 1 KiB.
inline constexpr std::size_t kUserDirsCap = 64 * 1024;

// Every home this run knows of, and the folders of their users that hold
// what the desktop and this program keep for them: the one list that the
// trash check protects. Where the program keeps its own files is
// home_folder()'s answer alone.
struct KnownHomes {
  // $HOME; in a run as root, the $HOME it was given and set aside; the home
  // that the password database gives the running user; in a run as root, the
  // homes of the other users it knows of (SetAside::user_homes). Absolute,
  // each once, in that order.
  std::vector<std::string> homes;
  // Each configuration folder whose "user-dirs.dirs" names standard folders,
  // with the home that "$HOME" stands for there (none: such entries are
  // ignored): <home>/.config of each home, $XDG_CONFIG_HOME and the one set
  // aside.
  struct UserDirs {
    std::string config_dir;
    std::optional<std::string> home;
  };
  std::vector<UserDirs> user_dirs;
  // Each data folder, which holds a home trash and this program's data
  // folder: <home>/.local/share of each home, $XDG_DATA_HOME and the one set
  // aside.
  std::vector<std::string> data_dirs;

  // Adds an absolute home with its configuration and data folders; a home
  // known already, or a relative one, adds nothing.
  void add_home(const std::string& home);
  void add_user_dirs(const std::string& config_dir, const std::optional<std::string>& home);
  void add_data_dir(const std::string& data_dir);
};
KnownHomes known_homes();

// The desktop's standard folders (Documents, Downloads, ... under the names
// the user's language gives them) that each "user-dirs.dirs" of `known`
// names, read afresh on each call through `read`. Entries of the form
// "$HOME/..." are taken below that file's home, absolute ones as they are;
// any other is ignored, and so is one that names the home itself (the way
// such a folder is switched off). Absolute, without a trailing slash.
//
// A file that cannot be read (a FIFO, a device, a folder, one larger than
// kUserDirsCap, one on a drive that does not answer in time) counts as
// absent, and is logged once per run: the check that asks again each second
// must not fill the log.
std::vector<std::string> known_special_dirs(const KnownHomes& known, const UserDirsReader& read);

}  // namespace util
