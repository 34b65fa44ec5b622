// Crash reports: an exception that escaped a thread, as the "exception"
// event carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/record.h"
#include "util/panic.h"

namespace analytics::exception {

// Which half of the program failed: this back end, or the page. The back
// end's JSON name is the language it is written in ("cpp"), which is also
// the "lang" of its frames.
enum class ExceptionSource { native, webview };

struct ExceptionFrame {
  std::string function;
  std::string file;  // empty when the stack names none
  std::optional<std::uint32_t> line;

  static constexpr auto fields() {
    return std::tuple{record::required("function", &ExceptionFrame::function),
                      record::required("file", &ExceptionFrame::file),
                      record::optional_as_null("line", &ExceptionFrame::line)};
  }
  friend bool operator==(const ExceptionFrame&, const ExceptionFrame&) = default;
};

struct PersonalNames;

struct ExceptionProperties {
  ExceptionSource source = ExceptionSource::native;
  std::string kind;
  std::string message;
  std::vector<ExceptionFrame> frames;  // innermost first
  bool handled = false;

  static constexpr auto fields() {
    return std::tuple{record::required("source", &ExceptionProperties::source),
                      record::required("kind", &ExceptionProperties::kind),
                      record::required("message", &ExceptionProperties::message),
                      record::empty_when_absent("frames", &ExceptionProperties::frames),
                      record::required("handled", &ExceptionProperties::handled)};
  }

  // A report of kind "panic": the panic's message, a first frame "panic
  // location" where it was raised, then the stack it carries with the
  // panic machinery's own frames dropped. Never fails; texts that are not
  // UTF-8 are converted lossily so the report can always be written, and a
  // message keeps only as much as a scrubbed report can show ("…" marking
  // the cut).
  static ExceptionProperties from_panic(const util::PanicInfo& info);

  // The report with the user's and the machine's names, paths and overlong
  // texts taken out; what every report becomes before it is recorded. Each
  // text is cut before it is scrubbed, so a giant one costs no more than a
  // short one.
  static ExceptionProperties scrubbed(ExceptionProperties report);
  // The same with the names of `names` in place of this process's.
  static ExceptionProperties scrubbed(ExceptionProperties report, const PersonalNames& names);

  friend bool operator==(const ExceptionProperties&, const ExceptionProperties&) = default;
};

// What names the user or the machine in a report: home folders (by the
// environment and by the password database), the login name and the host
// name.
struct PersonalNames {
  std::vector<std::string> homes;
  std::vector<std::pair<std::string, std::string>> words;  // name, what replaces it

  static PersonalNames of_this_process();
};

// `text` with each home folder, as a whole folder name, replaced by "~", and
// the login and host names, as whole words in any letter case (the word
// boundaries of util::joins_name, as in what the AI assistant sends), by
// "@user" and "@host" (no character that ends a path, so a path holding
// them is still scrubbed whole).
std::string scrub_personal(std::string text, const PersonalNames& names);

// `text` with every file-system path replaced by "<path>": absolute, "~/",
// drive-letter and file:// paths, and relative ones ("alice/Docs/x") whole.
std::string scrub_paths(std::string_view text);

// A file path or address shortened to "src/...", "assets/..." or its last
// component.
std::string source_name(std::string_view path);

// `text` cut to `max` characters (Unicode scalar values) with "…" marking
// the cut; unchanged when it is not longer.
std::string truncate(std::string_view text, std::size_t max);

// The stack text of util::render_stack read back into frames, innermost
// first; lines that fit no form are skipped.
std::vector<ExceptionFrame> parse_stack(std::string_view text);

// `frames` without the leading ones that belong to capturing the stack,
// throwing and dispatching the panic; all of them when every frame does.
std::vector<ExceptionFrame> drop_panic_machinery(std::vector<ExceptionFrame> frames);

// The frames as the analytics service takes them: outermost caller first,
// seven keys each.
nlohmann::json frame_list(const ExceptionProperties& report);

}  // namespace analytics::exception

template <>
struct analytics::record::Names<analytics::exception::ExceptionSource> {
  static constexpr std::array<std::string_view, 2> names{"cpp", "webview"};
};
