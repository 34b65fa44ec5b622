// IPC: an incoming call's dispatch to a shell command or an application
// command, its answer, and the events and channel messages pushed to pages.
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/shell.h"
#include "util/glib_ref.h"
#include "util/log.h"
#include "util/strict_json.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace shell {
namespace {

spdlog::logger& log() { return util::log<"quillmere::shell">(); }

std::string callback_script(std::uint64_t id, const Json& payload) {
  return fmt::format("window.__QUILLMERE_IPC__&&window.__QUILLMERE_IPC__.runCallback({},{});", id,
                     payload.dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace

// What a Reply holds of WebKit; main thread only.
struct App::Reply::Slot {
  Slot(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<const bool> alive)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))),
        app_alive(std::move(alive)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { answer(envelope_text(Answer(std::unexpected<std::string>("the call was dropped")))); }

  void answer(const std::string& envelope) {
    if (answered) return;
    answered = true;
    // The views and their web processes go in the App's end; an answer then
    // has no page left to reach.
    if (app_alive.expired()) return;
    util::GRef<JSCValue> value(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }

  util::GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  util::GRef<JSCContext> context;
  std::weak_ptr<const bool> app_alive;
  bool answered = false;
};

App::Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context,
                  std::weak_ptr<const bool> app_alive)
    : slot_(make_main_bound<Slot>(reply, context, std::move(app_alive))) {}

std::string envelope_text(Answer a) {
  // Ordered, so an answer's fields reach the page in the order it built them.
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  if (a) envelope["ok"] = std::move(*a);
  else envelope["err"] = std::move(a.error());
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string envelope_text(TextAnswer a) {
  if (!a) return envelope_text(Answer(std::unexpected(std::move(a.error()))));
  // The same bytes as the document's dump: compact, no spaces.
  static constexpr std::string_view kOpen = "{\"ok\":";
  std::string out;
  out.reserve(kOpen.size() + a->size() + 1);
  out.append(kOpen).append(*a).push_back('}');
  return out;
}

namespace {

// Answers from this size up (the scan tree) leave enough behind to return.
constexpr std::size_t kLargeAnswerBytes = 64 * 1024;

// The envelope of an answer, or none when it could not be written (memory
// ran out on a huge answer): the call is then answered as a panic of the
// command instead of being left unanswered.
template <typename A>
std::optional<std::string> serialised(const std::string& command, A answer) noexcept {
  try {
    return envelope_text(std::move(answer));
  } catch (const std::exception& e) {
    log().error("command {} panicked: its answer could not be written: {}", command, e.what());
  } catch (...) {
    log().error("command {} panicked: its answer could not be written", command);
  }
  return std::nullopt;
}

void answer_envelope(App::Reply& reply, const std::string& command,
                     std::optional<std::string> text) {
  if (text)
    reply.answer_text(std::move(*text));
  else
    reply.answer(std::unexpected<std::string>(fmt::format("command {} panicked", command)));
}

}  // namespace

void App::Reply::answer(const Answer& a) { answer_text(envelope_text(a)); }

void App::Reply::answer_text(std::string envelope) {
  if (on_main_thread()) {
    slot_->answer(envelope);
    return;
  }
  post_to_main([slot = slot_, envelope = std::move(envelope)] { slot->answer(envelope); });
}

void App::emit(std::string event, Json payload) {
  post([this, event = std::move(event), payload = std::move(payload)] {
    for (const auto& [label, _] : windows_) deliver(label, event, payload);
  });
}

void App::emit_to(std::string label, std::string event, Json payload) {
  post([this, label = std::move(label), event = std::move(event),
                payload = std::move(payload)] { deliver(label, event, payload); });
}

void App::deliver(const std::string& label, std::string event, const Json& payload) {
  Window* w = window(label);
  auto it = listeners_.find(label);
  if (w == nullptr || it == listeners_.end()) return;
  for (const auto& l : it->second) {
    if (l.event != event) continue;
    w->eval(callback_script(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}}));
  }
}

void App::handle_call(Window& window, std::string name, Json args, std::string_view text,
                      std::shared_ptr<Reply> reply) {
  if (name.starts_with("plugin:")) {
    if (!context_->permissions.allows(name, window.label())) {
      reply->answer(std::unexpected<std::string>(
          fmt::format("{} not allowed on window \"{}\"", util::shorten_for_display(name),
                      window.label())));
      return;
    }
    auto it = plugins_.find(name);
    if (it == plugins_.end()) {
      reply->answer(std::unexpected<std::string>(
          fmt::format("Command {} not found", util::shorten_for_display(name))));
      return;
    }
    bool deferred = false;
    Answer answer = std::unexpected<std::string>("the command failed");
    try {
      answer = it->second(window, args, reply, deferred);
    } catch (const std::exception& e) {
      log().error("shell command {} failed: {}", name, e.what());
      answer = std::unexpected<std::string>(fmt::format("command {} failed: {}", name, e.what()));
      deferred = false;
    }
    if (!deferred) reply->answer(answer);
    return;
  }

  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply->answer(std::unexpected<std::string>(
        fmt::format("Command {} not found", util::shorten_for_display(name))));
    return;
  }
  if (it->second.args == Args::Strict) {
    if (auto refusal = strict_args_refusal(name, text)) {
      reply->answer(std::unexpected<std::string>(std::move(*refusal)));
      return;
    }
  }
  auto call = std::make_shared<Invocation>(*this, window.label(), name, std::move(args));
  // The envelope's text of the command's answer; a panic answers as one.
  auto run = [handler = it->second.handler, text = it->second.text,
              call]() -> std::optional<std::string> {
    const std::string& command = call->command();
    if (text) {
      std::optional<TextAnswer> answer;
      if (util::run_guarded("command " + command, [&] { answer = text(*call); }))
        return serialised(command, std::move(*answer));
    } else {
      std::optional<Answer> answer;
      if (util::run_guarded("command " + command, [&] { answer = handler(*call); }))
        return serialised(command, std::move(*answer));
    }
    return serialised(command, Answer(std::unexpected<std::string>(
                                   fmt::format("command {} panicked", command))));
  };
  if (it->second.run == Run::Inline) {
    answer_envelope(*reply, name, run());
    return;
  }
  Job job = [this, run = std::move(run), reply = std::move(reply), name]() mutable {
    // Serialised here, so a large answer (the scan tree) costs the main
    // thread only the hand-over of its text.
    std::optional<std::string> text = run();
    // The answer's document was thousands of small blocks, now free in this
    // worker's malloc arena, which glibc keeps for the thread's next use.
    if (text && text->size() >= kLargeAnswerBytes) release_heap_when_quiet();
    answer_envelope(*reply, name, std::move(text));
  };
  if (it->second.run == Run::Blocking)
    blocking_.spawn(std::move(job));
  else
    tasks_.spawn(std::move(job));
}

std::expected<Channel, std::string> Invocation::channel(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || !it->is_object() || !it->contains("__channel") ||
      !(*it)["__channel"].is_number_unsigned()) {
    return std::unexpected<std::string>(
        fmt::format("command {} missing channel argument {}", command_, key));
  }
  return Channel(app_, app_->alive_watch_, label_, (*it)["__channel"].get<std::uint64_t>());
}

void Channel::send(Json message) const {
  post_to_main([alive = alive_, app = app_, label = label_, id = id_,
                message = std::move(message)] {
    if (!alive.lock()) return;
    if (Window* w = app->window(label)) w->eval(callback_script(id, message));
  });
}

std::expected<Message, std::string> read_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::unexpected(std::string(kMessageTooLarge));
  auto parsed = util::parse_bounded(text, kMaxMessageDepth);
  if (!parsed) {
    if (parsed.error().too_deep) return std::unexpected(std::string(kMessageTooDeep));
    return std::unexpected<std::string>("malformed IPC message");
  }
  Json& message = *parsed;
  auto cmd = message.find("cmd");
  if (!message.is_object() || cmd == message.end() || !cmd->is_string())
    return std::unexpected<std::string>("malformed IPC message");
  Message out{std::move(cmd->get_ref<std::string&>()), Json::object()};
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

std::optional<std::string> strict_args_refusal(std::string_view command,
                                               std::string_view message_text) {
  auto tree = util::parse_strict(message_text);
  if (tree) return std::nullopt;
  const util::StrictJsonError& fault = tree.error();
  if (fault.path.empty() || fault.path.front() != "args") return "malformed IPC message";
  // A repeated argument names itself; a fault deeper in names the argument
  // that holds it.
  const std::string& key = fault.path.size() > 1 ? fault.path[1] : fault.duplicate;
  return fmt::format("invalid args `{}` for command `{}`: {}", util::shorten_for_display(key),
                     command, util::shorten_for_display(fault.message));
}

}  // namespace shell
