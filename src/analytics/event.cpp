/*
 * Reads and writes analytics events as JSON: a name plus properties whose shape depends on the
 * name. The name's enum value doubles as the index of its alternative in Event::Properties, which
 * the static_asserts tie together, and read_properties uses that index to choose the record type.
 * read_event accepts an object with name and properties or a two-element array. write_event always
 * emits the object form, with properties only for record alternatives. classify maps an error to a
 * scan failure reason and an OS code.
 */
#include "analytics/event.h"

namespace analytics::event {
namespace {

using record::Json;
using record::Read;

// Named in the error for an unknown envelope key as the keys that are accepted.
constexpr std::string_view kEnvelopeKeys = "`name` or `properties`";

// Reads `value` as the record of the alternative at I when `name` is its name.
template <std::size_t I>
bool read_alternative(EventName name, const Json& value, Read<Event>& out) {
  using Properties = std::variant_alternative_t<I, Event::Properties>;
  if constexpr (record::Record<Properties>) {
    // The alternative's index must equal the name's enum value; the static_asserts below keep the
    // two counts equal.
    if (I != static_cast<std::size_t>(name)) return false;
    auto read = record::read_record<Properties>(value);
    if (read)
      out = Event{std::move(*read)};
    else
      out = std::unexpected(std::move(read.error()));
    // True stops the fold below, whether the record was read or failed.
    return true;
  } else {
    return false;
  }
}

// The properties of the event named `name`, read as that name's record.
Read<Event> read_properties(EventName name, const Json& value) {
  if (name == EventName::app_started) {
    // This name takes no properties, only a JSON null.
    if (!value.is_null()) return std::unexpected(record::invalid_type(value, "null"));
    return Event::app_started();
  }
  Read<Event> out = std::unexpected(record::invalid_type(value, "an event"));
  // Folds over every alternative index; || stops at the first match, and the default error stays
  // when none matches.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(read_alternative<I>(name, value, out) || ...);
  }(std::make_index_sequence<std::variant_size_v<Event::Properties>>{});
  return out;
}

template <typename... Ts>
constexpr bool records_after_the_first(std::variant<Ts...>*) {
  // Exactly one alternative is not a record.
  return (record::Record<Ts> + ...) == sizeof...(Ts) - 1;
}
static_assert(records_after_the_first(static_cast<Event::Properties*>(nullptr)));
// One name per alternative, so each name's value can index the variant.
static_assert(record::Names<EventName>::names.size() == std::variant_size_v<Event::Properties>);

}  // namespace

Classified classify(const err::Error& error) {
  // A panic outranks any OS error. An error without an OS error is other, and an OS error of
  // another kind is io_error; each OS case carries its code.
  if (error.is_panicked()) return {ScanFailureReason::crashed, std::nullopt};
  auto os = error.os_error();
  if (!os) return {ScanFailureReason::other, std::nullopt};
  ScanFailureReason reason = ScanFailureReason::io_error;
  if (os->kind == err::Kind::NotFound)
    reason = ScanFailureReason::not_found;
  else if (os->kind == err::Kind::PermissionDenied)
    reason = ScanFailureReason::permission_denied;
  return {reason, os->code};
}

Read<Event> read_event(const Json& value) {
  if (value.is_object()) {
    // Keys come in ascending byte order, so "name" is met before
    // "properties"; an unknown key refuses the event wherever it stands.
    std::optional<EventName> name;
    std::optional<Event> event;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "name") {
        auto read = record::read_value<EventName>(*it);
        if (!read) return std::unexpected(std::move(read.error()));
        name = *read;
      } else if (it.key() == "properties") {
        // Properties seen before any name are skipped, not read; the loop ends by reporting the
        // name as missing.
        if (!name) continue;  // reported as the missing name below
        auto read = read_properties(*name, *it);
        if (!read) return read;
        event = std::move(*read);
      } else {
        return std::unexpected(record::invalid_value(Json(it.key()), kEnvelopeKeys));
      }
    }
    if (!name) return std::unexpected(record::missing_field("name"));
    if (event) return std::move(*event);
    // Missing properties are allowed only for app_started.
    if (*name == EventName::app_started) return Event::app_started();
    return std::unexpected(record::missing_field("properties"));
  }
  if (value.is_array()) {
    const std::string expected = "an array of 2 elements";
    // Checks run in order: empty, first element not a string, unknown name, fewer than two
    // elements, bad properties, more than two. A bad second element is thus reported before extra
    // elements.
    if (value.empty()) return std::unexpected(record::invalid_length(0, expected));
    const Json& first = value[0];
    if (!first.is_string())
      return std::unexpected(record::invalid_type(first, "an event name"));
    auto name = record::read_value<EventName>(first);
    if (!name) return std::unexpected(std::move(name.error()));
    // Unlike the object form, app_started also needs its second element here.
    if (value.size() < 2) return std::unexpected(record::invalid_length(value.size(), expected));
    auto event = read_properties(*name, value[1]);
    if (!event) return event;
    if (value.size() > 2) return std::unexpected(record::invalid_length(value.size(), expected));
    return event;
  }
  return std::unexpected(record::invalid_type(value, "an object or an array"));
}

Json write_event(const Event& event) {
  Json out = Json::object();
  out["name"] = std::string(record::name_of(event.name()));
  std::visit(
      [&](const auto& properties) {
        // Properties are written only for record alternatives; the other events carry only their
        // name.
        if constexpr (record::Record<std::decay_t<decltype(properties)>>)
          out["properties"] = record::write_record(properties);
      },
      event.properties);
  return out;
}

// Lets nlohmann::json convert an Event by argument-dependent lookup, in the same object form.
void to_json(nlohmann::json& j, const Event& event) { j = write_event(event); }

}  // namespace analytics::event
