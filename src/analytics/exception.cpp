#include "analytics/exception.h"

#include <glib.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "util/data_home.h"
#include "util/login_name.h"
#include "util/utf8.h"
#include "util/words.h"

namespace analytics::exception {
namespace {

constexpr std::size_t kMaxFrames = 40;
constexpr std::size_t kMaxKind = 200;
constexpr std::size_t kMaxMessage = 500;
constexpr std::size_t kMaxFrameText = 200;

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blank = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

std::optional<std::uint32_t> read_line_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The character starting at byte `i` of valid UTF-8 `text`; 0 past the end.
gunichar char_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
  return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ? 0xFFFD : c;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a path starts at byte `i`.
bool path_starts(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '/') {
    if (i + 1 >= text.size()) return false;
    const gunichar next = char_at(text, i + 1);
    return g_unichar_isalnum(next) || next == '.' || next == '_';
  }
  if (c == '~') return i + 1 < text.size() && text[i + 1] == '/';
  if (is_ascii_letter(c) && i + 2 < text.size() && text[i + 1] == ':')
    return text[i + 2] == '/' || text[i + 2] == '\\';
  return text.substr(i).starts_with("file://");
}

bool ends_path(std::string_view text, std::size_t i) {
  switch (text[i]) {
    case '\n': case '"': case '\'': case ')': case ',': case ';': case '>': case ']': case '`':
    case '}':
      return true;
    case ':':
      return i + 1 < text.size() && text[i + 1] == ' ';
    default:
      return false;
  }
}

// Characters that cannot belong to the relative start of a path before its
// first slash ("alice" in "alice/Docs"): blanks and the marks around paths.
bool separates_words(char c) {
  static constexpr std::string_view marks = " \t\r\n\v\f\"'(),;<>[]{}`=:|";
  return marks.find(c) != std::string_view::npos;
}

bool is_word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

bool continues_folder_name(char32_t c) { return is_word_char(c) || c == '.' || c == '-'; }

std::string lossy(std::string_view text) {
  return util::is_valid_utf8(text) ? std::string(text) : util::utf8_lossy(text);
}

// Bytes of a text that are kept for a report cut to `max` characters: room
// for `max` characters of four bytes, many times over for the paths and names
// the scrub shortens. A report's texts come from anywhere (an exception's
// message may be megabytes long), and converting and scrubbing all of it only
// for most of it to be cut away would hold a crash up for seconds.
constexpr std::size_t kept_bytes(std::size_t max) { return max * 16 + 4096; }

// No login or host name is longer.
constexpr std::size_t kLongestName = 256;

// What a panic's message keeps beyond what a report shows: the scrub cuts
// again, and must see whole any name its own cut falls into (a name of
// kLongestName characters of up to 4 bytes, after a cut that `head_of`
// moved back by up to kLongestName bytes).
constexpr std::size_t kPanicMargin = 5 * kLongestName;

struct Head {
  std::string_view text;
  bool cut = false;
};

// The start of `text` that a report cut to `max` characters can show. A cut
// never splits a character, nor leaves the start of a name that the scrub
// would no longer recognise once cut in two.
Head head_of(std::string_view text, std::size_t max, std::size_t margin = 0) {
  const std::size_t limit = kept_bytes(max) + margin;
  if (text.size() <= limit) return {text, false};
  std::size_t end = limit;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back)
    --end;
  std::size_t word = end;
  while (word > 0 && end - word <= kLongestName && continues_folder_name(text[word - 1])) --word;
  // A longer run is no name the scrub replaces: it stays.
  if (end - word <= kLongestName) end = word;
  return {text.substr(0, end), true};
}

// `head` of `text` moved back before any personal name, in any letter case,
// that it would cut in two: a piece of a name is no longer found whole.
Head clear_of_names(std::string_view text, Head head, const PersonalNames& names) {
  if (!head.cut) return head;
  std::size_t end = head.text.size();
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [name, with] : names.words) {
      // A match of `name` takes at most 4 bytes for each of its characters.
      const std::size_t reach = 4 * name.size();
      const std::string_view near = text.substr(0, std::min(text.size(), end + reach));
      std::size_t from = end > reach ? end - reach : 0;
      while (auto span = util::find_any_case(near, name, from)) {
        if (span->begin >= end) break;
        if (span->end > end) {
          end = span->begin;
          moved = true;
          break;
        }
        from = span->begin + 1;
      }
    }
  }
  return {text.substr(0, end), true};
}

// `text` (scrubbed) cut to `max` characters, with "…" also when `head_of`
// already cut it.
std::string shortened(std::string_view text, std::size_t max, bool cut) {
  if (!cut || g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) > static_cast<glong>(max))
    return truncate(text, max);
  return std::string(text) + "…";
}

}  // namespace

ExceptionProperties ExceptionProperties::from_panic(const util::PanicInfo& info) {
  ExceptionProperties p;
  p.kind = "panic";
  if (info.has_text) {
    const Head head = head_of(info.message, kMaxMessage, kPanicMargin);
    p.message = lossy(head.text);
    if (head.cut) p.message += "…";
  } else {
    p.message = "panic";
  }
  ExceptionFrame location{"panic location", lossy(info.location.file), std::nullopt};
  if (info.location.line != 0) location.line = info.location.line;
  p.frames.push_back(std::move(location));
  for (auto& frame : drop_panic_machinery(parse_stack(lossy(util::render_stack(info.stack)))))
    p.frames.push_back(std::move(frame));
  return p;
}

std::vector<ExceptionFrame> parse_stack(std::string_view text) {
  std::vector<ExceptionFrame> frames;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    if (line.starts_with("at ")) {
      if (frames.empty()) continue;
      std::string_view where = line.substr(3);
      const auto last = where.rfind(':');
      ExceptionFrame& frame = frames.back();
      if (last == std::string_view::npos) {
        frame.file = std::string(where);
        frame.line.reset();
        continue;
      }
      const std::string_view left = where.substr(0, last);
      const auto second = left.rfind(':');
      if (second == std::string_view::npos) {
        frame.file = std::string(where);  // "x.cpp:12": no line known
        frame.line.reset();
      } else {
        frame.file = std::string(left.substr(0, second));
        frame.line = read_line_number(left.substr(second + 1));
      }
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view number = line.substr(0, colon);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    frames.push_back({std::string(line.substr(colon + 2)), "", std::nullopt});
  }
  return frames;
}

std::vector<ExceptionFrame> drop_panic_machinery(std::vector<ExceptionFrame> frames) {
  // Capturing the stack, throwing and dispatching a panic, and this builder.
  // The C++ runtime's own terminate step has no exported symbol: it shows as
  // "<unknown>" between the handler and std::terminate.
  static constexpr std::array<std::string_view, 11> marks{
      "util::capture_stack", "util::panic",  "util::Panic::", "__cxa_",     "__cxxabiv1",
      "std::terminate",      "on_terminate", "_Unwind_",      "from_panic", "capture_panic",
      "<unknown>"};
  const auto is_machinery = [](const ExceptionFrame& f) {
    const std::string_view name = f.function;
    if (name.find("{lambda") != std::string_view::npos &&
        name.find("crash_hook") != std::string_view::npos)
      return true;
    return std::any_of(marks.begin(), marks.end(),
                       [&](std::string_view m) { return name.find(m) != std::string_view::npos; });
  };
  const auto first_kept = std::find_if_not(frames.begin(), frames.end(), is_machinery);
  if (first_kept != frames.end()) frames.erase(frames.begin(), first_kept);
  return frames;
}

PersonalNames PersonalNames::of_this_process() {
  PersonalNames names;
  // Every home the run knows of: its own, the one a run as root was given
  // and set aside, and those of the other users it knows of.
  for (std::string home : util::known_homes().homes) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() < 2) continue;  // "/" names nobody
    if (std::find(names.homes.begin(), names.homes.end(), home) == names.homes.end())
      names.homes.push_back(std::move(home));
  }
  // Longest first, so "/home/al/work" goes before "/home/al".
  std::sort(names.homes.begin(), names.homes.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // The running user's login first, then those of the other users a run as
  // root knows of: the paths and messages it meets are as much theirs.
  std::vector<std::string> logins;
  if (auto own = util::login_name())
    logins.push_back(*own);
  else if (const char* name = g_get_user_name(); name != nullptr && *name != '\0')
    logins.emplace_back(name);
  for (uid_t uid : util::set_aside().users)
    if (auto login = util::login_name_of(uid); login && std::ranges::find(logins, *login) == logins.end())
      logins.push_back(std::move(*login));
  for (auto& login : logins) names.words.emplace_back(std::move(login), "@user");
  if (const char* host = g_get_host_name(); host != nullptr && *host != '\0')
    names.words.emplace_back(host, "@host");
  return names;
}

std::string scrub_personal(std::string text, const PersonalNames& names) {
  for (const auto& home : names.homes)
    text = util::replace_whole(std::move(text), home, "~", continues_folder_name);
  for (const auto& [word, with] : names.words)
    text = util::replace_name(text, word, with);
  return text;
}

std::string scrub_paths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!path_starts(text, i)) {
      out += text[i++];
      continue;
    }
    if (text[i] == '/') {
      // A relative path ("alice/Docs/x") goes whole: its first component is
      // often a user name.
      while (!out.empty() && !separates_words(out.back())) out.pop_back();
    }
    out += "<path>";
    while (i < text.size() && !ends_path(text, i)) ++i;
  }
  return out;
}

std::string source_name(std::string_view path) {
  std::string name(path.substr(0, path.find_first_of("?#")));
  std::replace(name.begin(), name.end(), '\\', '/');
  for (const std::string_view folder : {"/src/", "/assets/"}) {
    if (const auto at = name.rfind(folder); at != std::string::npos) return name.substr(at + 1);
  }
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string truncate(std::string_view text, std::size_t max) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size(); ++count) {
    if (count == max) return std::string(text.substr(0, i)) + "…";
    const std::size_t length = util::utf8_sequence_length(text, i);
    i += length == 0 ? 1 : length;
  }
  return std::string(text);
}

ExceptionProperties ExceptionProperties::scrubbed(ExceptionProperties report) {
  return scrubbed(std::move(report), PersonalNames::of_this_process());
}

ExceptionProperties ExceptionProperties::scrubbed(ExceptionProperties report,
                                                  const PersonalNames& names) {
  // Cut first, then convert and scrub only what can still be shown; the cut
  // leaves no piece of a name that the scrub would then miss.
  auto clean = [&](std::string& text, std::size_t max) {
    const Head head = clear_of_names(text, head_of(text, max), names);
    text = shortened(scrub_paths(scrub_personal(lossy(head.text), names)), max, head.cut);
  };
  clean(report.kind, kMaxKind);
  clean(report.message, kMaxMessage);
  if (report.frames.size() > kMaxFrames) report.frames.resize(kMaxFrames);
  for (auto& frame : report.frames) {
    clean(frame.function, kMaxFrameText);
    // A file's short name is its end, so the whole of it is read.
    frame.file = truncate(source_name(scrub_personal(lossy(frame.file), names)), kMaxFrameText);
  }
  return report;
}

nlohmann::json frame_list(const ExceptionProperties& report) {
  const std::string lang =
      report.source == ExceptionSource::webview
          ? "javascript"
          : std::string(record::Names<ExceptionSource>::names[static_cast<std::size_t>(ExceptionSource::native)]);
  nlohmann::json list = nlohmann::json::array();
  for (auto frame = report.frames.rbegin(); frame != report.frames.rend(); ++frame) {
    nlohmann::json object = nlohmann::json::object();
    object["filename"] = frame->file;
    object["function"] = frame->function;
    object["in_app"] = frame->file.starts_with("src/") || frame->file.starts_with("assets/");
    object["lang"] = lang;
    object["line"] = frame->line ? nlohmann::json(*frame->line) : nlohmann::json(nullptr);
    object["platform"] = "custom";
    object["resolved"] = true;
    list.push_back(std::move(object));
  }
  return list;
}

}  // namespace analytics::exception
