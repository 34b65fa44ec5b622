// One call of a page as a command body sees it: its arguments, the
// channels it passed, and the answer it gets.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;
// A command answers a JSON value or rejects the call with an error text. The
// value is written to the page with its objects' fields in the order they
// were inserted (a plain Json converts, keeping its sorted order).
using Answer = std::expected<nlohmann::ordered_json, std::string>;

class App;

// Streams messages, in order, to one call of one page (a `Channel` the page
// passed among the arguments). Copyable; usable from any thread. Messages to
// a window that is gone, or a page that reloaded, are dropped.
class Channel {
 public:
  void send(Json message) const;
  std::uint64_t id() const { return id_; }

 private:
  friend class Invocation;
  Channel(App* app, std::weak_ptr<const bool> alive, std::string label, std::uint64_t id)
      : app_(app), alive_(std::move(alive)), label_(std::move(label)), id_(id) {}
  App* app_;
  std::weak_ptr<const bool> alive_;  // the App's; messages after its end are dropped
  std::string label_;
  std::uint64_t id_;
};

// One incoming call as a command body sees it.
class Invocation {
 public:
  Invocation(App& app, std::string label, std::string command, Json args)
      : app_(&app), label_(std::move(label)), command_(std::move(command)),
        args_(std::move(args)) {}

  App& app() const { return *app_; }
  const std::string& window_label() const { return label_; }
  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }
  // The channel passed under `key`, or the text explaining why there is none.
  std::expected<Channel, std::string> channel(std::string_view key) const;

 private:
  App* app_;
  std::string label_, command_;
  Json args_;
};

using CommandHandler = std::function<Answer(const Invocation&)>;

// An answer whose value the command wrote as JSON text itself: a large
// value (the scan tree) goes to the page without a document built for it.
// The text must be one valid, compact JSON value in UTF-8.
using TextAnswer = std::expected<std::string, std::string>;
using TextCommandHandler = std::function<TextAnswer(const Invocation&)>;

// How a command's arguments are read from the page's message text.
enum class Args {
  Merged,  // a key given twice keeps its last value
  // A key given twice anywhere in the arguments refuses the call before the
  // body runs, as the invalid-arguments error naming the argument.
  Strict,
};

// Bounds of one page message, checked before it is parsed further than the
// nesting allows: a deep document is never built, since copying or writing
// one recurses once per level and would overflow the stack.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 128;
inline constexpr std::string_view kMessageTooLarge = "malformed IPC message: larger than 16 MiB";
inline constexpr std::string_view kMessageTooDeep =
    "malformed IPC message: nested more than 128 levels deep";

// A page message: {"cmd": name, "args": object or absent, ...}.
struct Message {
  std::string cmd;
  Json args;  // an empty object when the message had none
};
// The message read from its text, or the refusal to answer: too large, too
// deep, or not of the message's form ("malformed IPC message").
std::expected<Message, std::string> read_message(std::string_view text);

// The refusal of a strict command's message text, or none when it holds no
// repeated key: "invalid args `KEY` for command `NAME`: duplicate field `x`".
std::optional<std::string> strict_args_refusal(std::string_view command,
                                               std::string_view message_text);

enum class Run {
  Task,    // on the task pool; the main thread is free meanwhile
  Inline,  // on the main thread, answered before the next IPC message
  // On the blocking pool: bodies that wait on the network (or on each
  // other) for long, so they never hold one of the task pool's workers.
  Blocking,
};

}  // namespace shell
