#include "analytics/exception.h"

namespace analytics::exception {

ExceptionProperties ExceptionProperties::from_panic(const util::PanicInfo& info) {
  ExceptionProperties p;
  p.kind = info.kind.empty() ? "unknown" : info.kind;
  p.message = info.message;
  return p;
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
