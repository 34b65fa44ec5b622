/*
 * Turns the log filter variable and NO_COLOR into settings, then installs one console sink for
 * every spdlog logger. It also routes GLib's structured records into those loggers.
 * `log_settings_for` reads the environment and `install_logger` applies the result; a bad filter
 * is reported on stderr, not returned as a failure.
 */
#include "lib/logging.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "util/utf8.h"

namespace lib {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Case-insensitive; "warning" is an alias of warn and there is no name for critical, so "critical"
// is refused.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// Targets are logger names such as "quillmere::lib": letters, digits and _ : - . only, never
// empty.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

spdlog::level::level_enum glib_level(GLogLevelFlags flags) {
  // Tested from most to least severe, so the highest bit set wins; debug and any other flag map to
  // debug.
  if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

// GLib's structured records, written through the logger named after their
// domain ("GLib-GIO", "Gtk"; "glib" without one).
GLogWriterOutput forward_glib(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    // Only message and domain are read. A length of -1 means NUL-terminated, and a later field
    // overrides an earlier one.
    if (key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
    if (fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    std::string value = fields[i].length < 0 ? std::string(text)
                                             : std::string(text, static_cast<std::size_t>(fields[i].length));
    (key == "MESSAGE" ? message : domain) = std::move(value);
  }
  // A record without MESSAGE is still logged, with an empty message.
  util::logger(domain)->log(glib_level(flags), "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::expected<util::LogFilter, std::string> parse_log_filter(std::string_view text) {
  util::LogFilter filter;
  std::size_t from = 0;
  // `<=` lets the piece after a final comma be read; empty pieces are skipped, so "info,," is
  // accepted.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view directive = trim(text.substr(from, comma - from));
    from = comma + 1;
    if (directive.empty()) continue;
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(directive);
      if (!level) return std::unexpected(fmt::format("\"{}\" is not a level", directive));
      // A later bare level overrides an earlier one: "warn, quillmere::lib=debug" gives default
      // warn and one target at debug. The first bad directive rejects the whole text.
      filter.default_level = *level;
      continue;
    }
    const std::string_view target = trim(directive.substr(0, eq));
    const std::string_view level_text = trim(directive.substr(eq + 1));
    if (!valid_target(target)) {
      return std::unexpected(fmt::format("\"{}\" is not a target", target));
    }
    auto level = parse_level(level_text);
    if (!level) return std::unexpected(fmt::format("\"{}\" is not a level", level_text));
    filter.targets.emplace_back(std::string(target), *level);
  }
  return filter;
}

LogSettings log_settings(const char* filter_value, const char* no_color, bool terminal) {
  LogSettings settings;
  // Color needs a terminal and NO_COLOR unset or empty.
  settings.color = terminal && (no_color == nullptr || *no_color == '\0');
  settings.filter.default_level = spdlog::level::info;
  if (filter_value == nullptr) return settings;
  const std::string_view value(filter_value);
  if (!util::is_valid_utf8(value)) {
    settings.warning = fmt::format("warning: {} is not valid Unicode; logging info and above",
                                   kLogFilterVariable);
    return settings;
  }
  auto parsed = parse_log_filter(value);
  if (!parsed) {
    settings.warning = fmt::format("warning: ignoring {}=\"{}\": {}; logging is off",
                                   kLogFilterVariable, value, parsed.error());
    // A filter that fails to parse turns logging off entirely rather than keeping info.
    settings.filter = util::LogFilter{};
    settings.filter.default_level = spdlog::level::off;
    return settings;
  }
  // Text with no directives, such as "" or " , ", keeps the info default.
  if (parsed->default_level || !parsed->targets.empty()) settings.filter = std::move(*parsed);
  return settings;
}

LogSettings log_settings_for(std::FILE* out) {
  // A null stream counts as no terminal.
  const bool terminal = out != nullptr && ::isatty(::fileno(out)) == 1;
  return log_settings(std::getenv(kLogFilterVariable), std::getenv("NO_COLOR"), terminal);
}

err::Status install_logger(const LogSettings& settings, std::FILE* out) {
  // The warning is written before any sink exists, so it shows even when logging ends up off.
  if (settings.warning) std::fprintf(stderr, "%s\n", settings.warning->c_str());
  try {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink = std::make_shared<Sink>(
        out, settings.color ? spdlog::color_mode::always : spdlog::color_mode::never);
    // UTC timestamps with a literal Z, then the level colored and padded to five, the logger name
    // and the message.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
    // Loggers made before this point write here too.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = {sink}; });
    // The default logger has an empty name; any spdlog error in this block becomes a failed
    // status.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", sink));
    util::set_log_filter(settings.filter);
  } catch (const spdlog::spdlog_ex& e) {
    return err::fail(fmt::format("couldn't install the logger: {}", e.what()));
  }
  // GLib accepts one writer per process; a second install keeps the first.
  static std::atomic<bool> forwarding{false};
  if (!forwarding.exchange(true)) g_log_set_writer_func(forward_glib, nullptr, nullptr);
  return {};
}

}  // namespace lib
