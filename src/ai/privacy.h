// The passes that keep user names, drive names and network addresses out
// of every text about a path that may leave the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

inline constexpr std::string_view kUserPlaceholder = "<user>";
inline constexpr std::string_view kVolumePlaceholder = "<volume>";
inline constexpr std::string_view kServerPlaceholder = "<server>";
inline constexpr std::string_view kSharePlaceholder = "<share>";

// A name as it may be sent: `name` (UTF-8) with the user's `login`
// replaced by "~" (see without_login), without control characters, and at
// most `limit` characters long. The login is replaced on the name as it
// stands, before a dropped control character can glue it to a neighbour
// or the cut can leave a piece of it, and again once the control
// characters are gone, for a login that only one of them split.
std::string sent_name(std::string_view name, std::string_view login, std::size_t limit = 80);

// `text` cut at every "/", empty pieces kept (a leading "/" gives an empty
// first piece), each piece as sent_name gives it.
std::vector<std::string> split_pieces(std::string_view text, std::string_view login = {});

// Replaces, in the pieces of a path outside the user's home folder, what
// names a person, a drive or a server:
//   /home/NAME, /Users/NAME                  NAME  -> <user>
//   /media/USER/LABEL, /run/media/USER/LABEL USER  -> <user>, LABEL -> <volume>
//   /Volumes/LABEL, /mnt/LABEL               LABEL -> <volume>
//   /run/user/UID/gvfs/SCHEME:host=HOST,...  UID   -> <user>, the mount -> <server>
//   /net/HOST                                HOST  -> <server>
//   //SERVER/SHARE                           <server>, <share>
// "home", "Users", "Volumes" and "media" count wherever they stand; the
// others only at the top. Empty and "." pieces are passed over when looking
// for the piece that follows, so "/home//bob" hides bob as well.
void mask_pieces(std::vector<std::string>& pieces);

// The pieces of `text`, a path outside the home folder, as they may be
// sent: those mask_pieces hides by their placeholders, the others as
// split_pieces gives them with `login` hidden. Which pieces are hidden is
// judged on the names as they are, whatever the login.
std::vector<std::string> masked_pieces(std::string_view text, std::string_view login);

// The name of `child` inside the folder `parent` (both outside the home
// folder) as it may be sent: its piece of masked_pieces.
std::string masked_child_name(std::string_view parent, std::string_view child,
                              std::string_view login);

// `text` with the user's login name replaced by "~" wherever it stands as a
// whole word, in any letter case, with the word boundaries of
// util::joins_name. A login under 3 characters is left alone: it would be
// found inside ordinary words.
std::string without_login(std::string_view text, std::string_view login);

}  // namespace ai
