#include "analytics/exception.h"

namespace analytics::exception {

ExceptionProperties ExceptionProperties::from_panic(const util::PanicInfo& info) {
  ExceptionProperties p;
  p.kind = info.kind.empty() ? "unknown" : info.kind;
  p.message = info.message;
  return p;
}

void to_json(nlohmann::ordered_json& j, const Frame& frame) {
  j = nlohmann::ordered_json::object();
  j["function"] = frame.function;
  j["file"] = frame.file ? nlohmann::ordered_json(*frame.file) : nullptr;
  j["line"] = frame.line ? nlohmann::ordered_json(*frame.line) : nullptr;
}

void to_json(nlohmann::ordered_json& j, const ExceptionProperties& p) {
  j = nlohmann::ordered_json::object();
  j["source"] = p.source;
  j["kind"] = p.kind;
  j["message"] = p.message;
  j["frames"] = p.frames;
  j["handled"] = p.handled;
}

std::string scrub_home(std::string text, const std::string& home) {
  if (home.empty()) return text;
  auto continues_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  };
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(home, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + home.size();
    if (end < text.size() && continues_name(text[end])) {
      // "/home/al" inside "/home/alice": another folder, keep it.
      out.append(text, from, end - from);
    } else {
      out.append(text, from, at - from);
      out += '~';
    }
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace analytics::exception
