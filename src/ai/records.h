// The records every part of the AI assistant shares: the request of the
// front end, the privacy-safe description of one item, the service's
// answer, one suggestion row and the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "item_actions/item_actions.h"

namespace ai {

using Json = nlohmann::ordered_json;

// What the front end asks: one item explained (path with consent), the whole
// scan reviewed, or only the answers already cached.
struct Request {
  std::optional<std::string> path;
  std::string lang;
  bool consent = false;
  bool review_ai = false;

  friend bool operator==(const Request&, const Request&) = default;
};

// The only description of a local item that may leave the machine.
struct Input {
  std::size_t i = 0;  // position in the list sent with one request
  std::string sig;
  bool personal = false;
  std::string kind;  // "file" or "folder"
  std::uint64_t size = 0;
  std::vector<std::string> children;  // "3 folders", "2 .mp4", ...

  friend bool operator==(const Input&, const Input&) = default;
};

struct Answer {
  std::size_t i = 0;
  std::string what;
  std::string category;
  std::string remove_in;  // empty: moving the item to the trash is the way

  friend bool operator==(const Answer&, const Answer&) = default;
};

// One suggestion row.
struct Item {
  std::optional<std::uint64_t> last_opened;
  bool can_preview = false;
  std::optional<std::string> managed_by;
  std::optional<item_actions::Remover> remover;
  std::string path;
  Input input;
  std::optional<std::string> rule;
  bool can_mark = false;
  bool can_enrich = false;
  std::optional<Answer> answer;
  std::string source = "local";  // "local", "cache" or "ai"

  friend bool operator==(const Item&, const Item&) = default;
};

struct ResultSet {
  std::vector<Item> items;
  bool available = false;
};

// Compact, fields in declared order, absent optionals as null.
void to_json(Json& j, const Input& input);
void to_json(Json& j, const Answer& answer);
void to_json(Json& j, const Item& item);
// The reply's text; the items are consumed on the way.
std::string write(ResultSet&& result);

// The request from a parsed value: an object ("lang" required, other keys
// ignored) or an array of 2 to 4 elements in field order. The error is the
// reader's message ("missing field `lang`", "invalid length 1, ...").
// Duplicate keys must have been refused on the text already (see
// util::parse_strict and parse_request).
std::expected<Request, std::string> read_request(const nlohmann::json& value);
// The same from the request's own JSON text, a key given twice refused.
std::expected<Request, std::string> parse_request(std::string_view text);

// An answer from a parsed value: an object of the four fields ("remove_in"
// may be absent, any other key is refused) or an array of 3 or 4 elements.
std::expected<Answer, std::string> read_answer(const nlohmann::json& value);
std::expected<Answer, std::string> parse_answer(std::string_view text);

// Path to item; where paths repeat, the later item wins.
std::map<std::string, Item> index_by_path(const std::vector<Item>& items);

}  // namespace ai
