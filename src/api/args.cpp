/*
 * Builds the texts that refuse a command's arguments, and decodes text arguments with a byte cap
 * checked before decoding. missing_key and invalid_value write the refusals. find treats a
 * non-object, an absent key and a null value alike as absent. text, optional_text and texts
 * measure a string with longer_than before handing it to decode, so an over-long text is refused
 * with a message that names only the cap. A value that is not a string passes the length check and
 * is refused by decode instead.
 */
#include "api/args.h"

#include "util/utf8.h"

namespace api::args {

// The command and key each appear twice: command "trash_check" with key "path" gives "invalid args
// `path` for command `trash_check`: command trash_check missing required key path".
std::string missing_key(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: command ");
  out.append(command).append(" missing required key ").append(key);
  return out;
}

std::string invalid_value(std::string_view command, std::string_view key, std::string_view error) {
  // A decoder's text may quote the page's input: it is cut for the answer.
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ");
  out.append(util::shorten_for_display(error, kMaxErrorBytes));
  return out;
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // A key holding JSON null counts as absent here, unlike in text and texts, which hand null to
  // decode to be refused.
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {

// The refusal of a text longer than `max_bytes`; the text itself is not
// quoted, however long it is.
std::string too_long(std::string_view command, std::string_view key, std::size_t max_bytes) {
  // Only the cap is quoted: with max_bytes 1023 the error part reads "a text longer than 1023
  // bytes".
  return invalid_value(command, key,
                       "a text longer than " + std::to_string(max_bytes) + " bytes");
}

bool longer_than(const nlohmann::json& value, std::size_t max_bytes) {
  // Only strings are measured, in bytes rather than characters; a number, object or array gives
  // false and is left for decode to refuse by its type.
  return value.is_string() && value.get_ref<const std::string&>().size() > max_bytes;
}

}  // namespace

std::expected<std::string, std::string> text(const nlohmann::json& args, std::string_view command,
                                             std::string_view key, std::size_t max_bytes) {
  // A present null is not treated as missing here: it reaches decode<std::string>, which refuses
  // it with the library's type error.
  if (!args.is_object()) return std::unexpected(missing_key(command, key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing_key(command, key));
  if (longer_than(*it, max_bytes)) return std::unexpected(too_long(command, key, max_bytes));
  return decode<std::string>(command, key, *it);
}

std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::json& args, std::string_view command, std::string_view key,
    std::size_t max_bytes) {
  const nlohmann::json* value = find(args, key);
  // Both absent and null succeed with an empty optional, so the caller cannot tell them apart.
  if (!value) return std::optional<std::string>{};
  if (longer_than(*value, max_bytes)) return std::unexpected(too_long(command, key, max_bytes));
  auto decoded = decode<std::string>(command, key, *value);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::optional<std::string>(std::move(*decoded));
}

std::expected<std::vector<std::string>, std::string> texts(const nlohmann::json& args,
                                                           std::string_view command,
                                                           std::string_view key,
                                                           std::size_t max_bytes) {
  if (!args.is_object()) return std::unexpected(missing_key(command, key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing_key(command, key));
  // Every element is measured before any is decoded, so one over-long element refuses the whole
  // list. A non-array value, or a non-string element, is left to decode to refuse.
  if (it->is_array()) {
    for (const auto& element : *it)
      if (longer_than(element, max_bytes)) return std::unexpected(too_long(command, key, max_bytes));
  }
  return decode<std::vector<std::string>>(command, key, *it);
}

}  // namespace api::args
