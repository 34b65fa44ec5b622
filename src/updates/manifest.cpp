/*
 * Turns an update manifest's JSON text into a Release. The version is required and must parse;
 * notes and pub_date are optional. The url and signature are read from the manifest's "platforms"
 * entry for the given platform when "platforms" is present, otherwise from the top level. A
 * missing platform entry is reported as NoPlatform, and every other fault as Malformed.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace updates {
namespace {

using nlohmann::json;

std::unexpected<ManifestError> malformed(std::string message) {
  return std::unexpected(ManifestError{ManifestFault::Malformed,
                                       err::Error(std::move(message)).context("malformed manifest")});
}

// A text field: absent is none, anything but a text is a fault.
std::expected<std::optional<std::string>, std::string> text_field(const json& object,
                                                                  std::string_view key) {
  auto it = object.find(key);
  // A JSON null counts the same as an absent key.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("{:?} must be a string", key));
  return it->get<std::string>();
}

}  // namespace

std::expected<Release, ManifestError> parse_manifest(std::string_view text,
                                                     std::string_view platform) {
  // The final false turns off exceptions; invalid text yields a discarded value instead of
  // throwing.
  json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return malformed("not valid JSON");
  if (!manifest.is_object()) return malformed("not a JSON object");

  Release release;
  auto version = text_field(manifest, "version");
  if (!version) return malformed(version.error());
  if (!*version) return malformed("missing \"version\"");
  auto parsed = Version::parse(**version);
  if (!parsed) return malformed(parsed.error().display());
  // Both the manifest's own text of the version and its parsed form are kept.
  release.version = std::move(**version);
  release.parsed = std::move(*parsed);

  // These fields may be absent, but if present they must be text.
  for (auto [key, slot] : {std::pair{"notes", &release.notes}, {"pub_date", &release.pub_date}}) {
    auto value = text_field(manifest, key);
    if (!value) return malformed(value.error());
    *slot = std::move(*value);
  }

  const json* entry = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return malformed("\"platforms\" must be an object");
    auto ours = platforms->find(platform);
    if (ours == platforms->end()) {
      // A distinct fault lets a caller tell "no build for this platform" from a broken manifest.
      return std::unexpected(ManifestError{
          ManifestFault::NoPlatform,
          err::Error(fmt::format("the manifest has no entry for platform {}", platform))});
    }
    if (!ours->is_object()) return malformed(fmt::format("the entry for {} must be an object", platform));
    entry = &*ours;
  }
  for (auto [key, slot] : {std::pair{"url", &release.url}, {"signature", &release.signature}}) {
    auto value = text_field(*entry, key);
    if (!value) return malformed(value.error());
    if (!*value) return malformed(fmt::format("missing {:?}", key));
    *slot = std::move(**value);
  }
  // Packages come over TLS only; anything else is refused here, before the
  // user is offered an update that could never be fetched safely.
  if (!release.url.starts_with("https://")) return malformed("the package address is not https");
  return release;
}

}  // namespace updates
