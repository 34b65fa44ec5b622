// The passes that keep user names, drive names and network addresses out
// of every text about a path that may leave the machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ai {

inline constexpr std::string_view kUserPlaceholder = "<user>";
inline constexpr std::string_view kVolumePlaceholder = "<volume>";
inline constexpr std::string_view kServerPlaceholder = "<server>";
inline constexpr std::string_view kSharePlaceholder = "<share>";

// `text` cut at every "/", empty pieces kept (a leading "/" gives an empty
// first piece), each piece without control characters and at most 80
// characters long.
std::vector<std::string> split_pieces(std::string_view text);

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

// The name of `child` inside the folder `parent` (both outside the home
// folder) as it may be sent: its piece after mask_pieces.
std::string masked_child_name(std::string_view parent, std::string_view child);

// `text` with the user's login name replaced by "~" wherever it stands as a
// whole word: between the text's ends and characters that are neither
// letters nor digits. A login under 3 characters is left alone: it would be
// found inside ordinary words.
std::string without_login(std::string text, std::string_view login);

}  // namespace ai
