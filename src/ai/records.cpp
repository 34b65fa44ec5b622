/*
 * Reads and writes the shared records as JSON. Outgoing records are built field by field into
 * ordered objects, and write assembles a whole ResultSet into one reply text while consuming its
 * items. Incoming requests and answers go through small typed helpers and accept either an object
 * keyed by field name or a positional array. Every failure comes back as the reader's error text,
 * not an exception. parse_request and parse_answer run the strict parser on the raw text first,
 * then hand the tree to the same readers.
 */
#include "ai/records.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/json_fields.h"
#include "util/strict_json.h"

namespace ai {

namespace {

using util::json_fields::invalid_length;
using util::json_fields::invalid_type;
using util::json_fields::invalid_value;
using util::json_fields::missing_field;
using util::json_fields::or_null;
using util::json_fields::unknown_field;

// "i": an integer from 0 to 2^64 - 1.
std::expected<std::uint64_t, std::string> unsigned_value(const nlohmann::json& value) {
  // Only a value stored as unsigned passes. A value stored as a signed integer, such as -1 in
  // parsed text, is refused as a wrong value. Anything else, such as 1.5 or "3", is refused as a
  // wrong type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::string, std::string> string_value(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

// JSON null and an absent key both end up as no value. A present non-null value must be a string.
std::expected<std::optional<std::string>, std::string> optional_string(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = string_value(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

std::expected<bool, std::string> bool_value(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(v, "a boolean"));
}

// The expected-keys text put into the unknown-field error when an answer object carries a key
// outside these four.
constexpr std::string_view kAnswerFields = "one of `i`, `what`, `category`, `remove_in`";

}  // namespace

void to_json(Json& j, const Input& input) {
  j = Json::object();
  j["i"] = input.i;
  j["sig"] = input.sig;
  j["personal"] = input.personal;
  j["kind"] = input.kind;
  j["size"] = input.size;
  j["children"] = input.children;
}

void to_json(Json& j, const Answer& answer) {
  j = Json::object();
  j["i"] = answer.i;
  j["what"] = answer.what;
  j["category"] = answer.category;
  j["remove_in"] = answer.remove_in;
}

// or_null writes each absent optional as JSON null, so a row always has all eleven keys. The
// nested input and answer go through their own to_json.
void to_json(Json& j, const Item& item) {
  j = Json::object();
  j["last_opened"] = or_null<Json>(item.last_opened);
  j["can_preview"] = item.can_preview;
  j["managed_by"] = or_null<Json>(item.managed_by);
  j["remover"] = or_null<Json>(item.remover);
  j["path"] = item.path;
  j["input"] = item.input;
  j["rule"] = or_null<Json>(item.rule);
  j["can_mark"] = item.can_mark;
  j["can_enrich"] = item.can_enrich;
  j["answer"] = or_null<Json>(item.answer);
  j["source"] = item.source;
}

std::string write(ResultSet&& result) {
  // Each item is turned into text and dropped at once, so a long reply is
  // never held twice.
  std::string out = "{\"items\":[";
  for (std::size_t n = 0; n < result.items.size(); ++n) {
    if (n) out += ',';
    Item item = std::move(result.items[n]);
    // The replace handler turns invalid UTF-8 in paths or names into replacement characters
    // instead of throwing mid-reply.
    out += Json(item).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The moved-from items are dropped, so the caller's ResultSet is left empty. Example: no items
  // and available false gives {"items":[],"available":false}.
  result.items.clear();
  out += "],\"available\":";
  out += result.available ? "true" : "false";
  out += '}';
  return out;
}

std::expected<Request, std::string> read_request(const nlohmann::json& value) {
  Request r;
  if (value.is_object()) {
    // An absent "path" and a null one both leave path empty. Any other non-string value fails the
    // whole request.
    if (auto it = value.find("path"); it != value.end()) {
      auto p = optional_string(*it);
      if (!p) return std::unexpected(std::move(p.error()));
      r.path = std::move(*p);
    }
    auto lang = value.find("lang");
    if (lang == value.end()) return std::unexpected(missing_field("lang"));
    auto l = string_value(*lang);
    if (!l) return std::unexpected(std::move(l.error()));
    r.lang = std::move(*l);
    // Absent flags keep their default false. A present one must be a real boolean, so "consent":1
    // is refused.
    for (auto [key, field] : {std::pair{"consent", &r.consent}, {"review_ai", &r.review_ai}}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      auto b = bool_value(*it);
      if (!b) return std::unexpected(std::move(b.error()));
      *field = *b;
    }
    return r;
  }
  // Positional form is path, lang, consent, review_ai. Example: [null,"en",true] gives no path,
  // lang "en", consent true and review_ai false.
  if (value.is_array()) {
    if (value.size() < 2) return std::unexpected(invalid_length(value.size(), "struct Request with 4 elements"));
    if (value.size() > 4) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    auto p = optional_string(value[0]);
    if (!p) return std::unexpected(std::move(p.error()));
    r.path = std::move(*p);
    auto l = string_value(value[1]);
    if (!l) return std::unexpected(std::move(l.error()));
    r.lang = std::move(*l);
    bool* flags[] = {&r.consent, &r.review_ai};
    // Only the elements actually present are read. Index k maps to flags[k-2], so a 3-element
    // array sets consent alone.
    for (std::size_t k = 2; k < value.size(); ++k) {
      auto b = bool_value(value[k]);
      if (!b) return std::unexpected(std::move(b.error()));
      *flags[k - 2] = *b;
    }
    return r;
  }
  return std::unexpected(invalid_type(value, "struct Request"));
}

std::expected<Request, std::string> parse_request(std::string_view text) {
  auto tree = util::parse_strict(text);
  if (!tree) return std::unexpected(std::move(tree.error().message));
  return read_request(*tree);
}

std::expected<Answer, std::string> read_answer(const nlohmann::json& value) {
  Answer a;
  if (value.is_object()) {
    bool seen[3] = {false, false, false};
    // Every key is checked, so a single unknown key fails the answer even when all required fields
    // are there.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (key == "i") {
        auto i = unsigned_value(*it);
        if (!i) return std::unexpected(std::move(i.error()));
        a.i = static_cast<std::size_t>(*i);
        seen[0] = true;
      } else if (key == "what" || key == "category" || key == "remove_in") {
        auto s = string_value(*it);
        if (!s) return std::unexpected(std::move(s.error()));
        if (key == "what") {
          a.what = std::move(*s);
          seen[1] = true;
        } else if (key == "category") {
          a.category = std::move(*s);
          seen[2] = true;
        } else {
          a.remove_in = std::move(*s);
        }
      } else {
        return std::unexpected(unknown_field(key, kAnswerFields));
      }
    }
    // seen[k] matches required[k]. remove_in has no slot, so leaving it out keeps it empty.
    constexpr std::array<std::string_view, 3> required = {"i", "what", "category"};
    for (std::size_t k = 0; k < required.size(); ++k)
      if (!seen[k]) return std::unexpected(missing_field(required[k]));
    return a;
  }
  if (value.is_array()) {
    // Example: [0,"cache","temp"] is accepted with remove_in empty. Two elements or five are
    // refused with the length message.
    if (value.size() < 3) return std::unexpected(invalid_length(value.size(), "struct Answer with 4 elements"));
    if (value.size() > 4) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    auto i = unsigned_value(value[0]);
    if (!i) return std::unexpected(std::move(i.error()));
    a.i = static_cast<std::size_t>(*i);
    // texts[k-1] fills what, category, then remove_in in array order.
    std::string* texts[] = {&a.what, &a.category, &a.remove_in};
    for (std::size_t k = 1; k < value.size(); ++k) {
      auto s = string_value(value[k]);
      if (!s) return std::unexpected(std::move(s.error()));
      *texts[k - 1] = std::move(*s);
    }
    return a;
  }
  return std::unexpected(invalid_type(value, "struct Answer"));
}

std::expected<Answer, std::string> parse_answer(std::string_view text) {
  auto tree = util::parse_strict(text);
  if (!tree) return std::unexpected(std::move(tree.error().message));
  return read_answer(*tree);
}

std::map<std::string, Item> index_by_path(const std::vector<Item>& items) {
  std::map<std::string, Item> out;
  // Each item is copied into the map. insert_or_assign lets a repeated path overwrite the earlier
  // copy.
  for (const Item& item : items) out.insert_or_assign(item.path, item);
  return out;
}

}  // namespace ai
