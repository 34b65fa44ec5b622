// The command router: the front end's commands by name, each with its run
// mode, the decoding of its inputs and its body.
//
// The table lives in `Router`, apart from the shell, so it can be driven
// directly; `install_router` registers it into the running App, where the
// shell runs task commands on its pool, inline ones on the main thread, and
// rejects unknown names with "Command <name> not found".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/args.h"
#include "api/commands.h"
#include "shell/shell.h"

namespace lib {

using shell::Answer;

// Sends the messages of one per-call channel to the page, in order.
using ChannelSender = std::function<void(nlohmann::json)>;

// What a body may ask of the shell besides its JSON arguments. One per call;
// the running program answers from shell::App and the call's Invocation.
class Host {
 public:
  virtual ~Host() = default;
  // The shared object of `type` stored at start-up, or null when none was.
  virtual std::shared_ptr<void> state(std::type_index type) const = 0;
  // The per-user application-data folder (it may not exist yet).
  virtual std::string app_data_dir() const = 0;
  // The application-wide theme: dark, light, or none for the desktop's choice.
  virtual void set_theme(std::optional<bool> dark) = 0;
  // The channel the page passed under `key`, or none when the value there
  // is not one.
  virtual std::optional<ChannelSender> channel(std::string_view key) const = 0;
  // The application handle, for bodies that reach windows, the menu or the
  // desktop; null where there is no running application.
  virtual shell::App* application() const { return nullptr; }
  // The bytes of the folder the folder dialog last answered, when `text` is
  // that answer as the page read it; none otherwise.
  virtual std::optional<std::string> picked_folder(std::string_view) const { return std::nullopt; }
};

// One call as a body sees it, with the decoders that word their refusals.
class Call {
 public:
  Call(std::string_view command, const nlohmann::json& args, Host& host)
      : command_(command), args_(args), host_(host) {}

  std::string_view command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  Host& host() const { return host_; }

  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const {
    return api::args::required<T>(args_, command_, key);
  }
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    return api::args::optional<T>(args_, command_, key);
  }
  // A required or optional text of at most `max_bytes` bytes.
  std::expected<std::string, std::string> text(std::string_view key, std::size_t max_bytes) const {
    return api::args::text(args_, command_, key, max_bytes);
  }
  std::expected<std::optional<std::string>, std::string> optional_text(
      std::string_view key, std::size_t max_bytes) const {
    return api::args::optional_text(args_, command_, key, max_bytes);
  }
  // A required per-call channel.
  std::expected<ChannelSender, std::string> channel(std::string_view key) const;

  // The shared object of type T, or the refusal naming `argument` and the
  // command when it was never stored.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view argument) const {
    if (auto found = host_.state(std::type_index(typeid(T)))) {
      return std::static_pointer_cast<T>(std::move(found));
    }
    return std::unexpected(missing_state(argument));
  }

  // The application handle of the platform-access commands.
  api::commands::Application application() const;
  // The running application, or the refusal naming the command.
  std::expected<shell::App*, std::string> app() const;

 private:
  std::string missing_state(std::string_view argument) const;

  std::string_view command_;
  const nlohmann::json& args_;
  Host& host_;
};

using Body = std::function<Answer(const Call&)>;
// A body that writes its answer's JSON text itself.
using TextBody = std::function<shell::TextAnswer(const Call&)>;

struct Command {
  std::string name;
  shell::Run run;
  Body body;  // for a text command: its text read back as a document
  shell::Args args = shell::Args::Merged;
  TextBody text = nullptr;  // what the program answers with, when set
};

class Router {
 public:
  // The program's 42 commands, in registration order.
  Router();

  const std::vector<Command>& commands() const { return commands_; }
  // The command of exactly this name (case and blanks count), or null.
  const Command* find(std::string_view name) const;
  // Runs the named command on the calling thread and answers; none when no
  // command has the name.
  std::optional<Answer> call(std::string_view name, const nlohmann::json& args, Host& host) const;

 private:
  std::vector<Command> commands_;
};

// Registers every command of the Router into the App.
void install_router(shell::App& app);

}  // namespace lib
