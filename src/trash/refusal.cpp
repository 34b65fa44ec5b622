// The JSON and log forms of the trash's records.
#include <fmt/format.h>

#include "disk/path.h"
#include "trash/trash.h"
#include "util/utf8.h"

namespace trash {
namespace {

// The two spellings of each refusal code: `json` for replies and for reading codes back in
// of_code, `debug` for log lines.
struct CodeNames {
  std::string_view json;
  std::string_view debug;
};

CodeNames names_of(Refusal::Code code) {
  using Code = Refusal::Code;
  switch (code) {
    case Code::ScanRoot: return {"scan_root", "ScanRoot"};
    case Code::VolumeRoot: return {"volume_root", "VolumeRoot"};
    case Code::System: return {"system", "System"};
    case Code::AppBundle: return {"app_bundle", "AppBundle"};
    case Code::UserFolder: return {"user_folder", "UserFolder"};
    case Code::NotInScan: return {"not_in_scan", "NotInScan"};
    case Code::Missing: return {"missing", "Missing"};
    case Code::Changed: return {"changed", "Changed"};
    case Code::Symlink: return {"symlink", "Symlink"};
    case Code::SameName: return {"same_name", "SameName"};
    case Code::SameNameFolder: return {"same_name_folder", "SameNameFolder"};
    case Code::ManagedApp: return {"managed_app", "ManagedApp"};
    case Code::Error: return {"error", "Error"};
  }
  // Reached only by a value outside the listed codes, which then reads as an error.
  return {"error", "Error"};
}

}  // namespace

std::string_view Refusal::code_text() const { return names_of(code).json; }

std::optional<Refusal> Refusal::of_code(std::string_view text) {
  // Tries each enum value from 0 up to Error's and returns the first whose JSON name equals the
  // text, so "symlink" gives Refusal::of(Code::Symlink); text matching no name gives none.
  for (int k = 0; k <= static_cast<int>(Code::Error); ++k) {
    const auto code = static_cast<Code>(k);
    if (names_of(code).json == text) return Refusal::of(code);
  }
  return std::nullopt;
}

std::string Refusal::debug() const {
  std::string_view name = names_of(code).debug;
  // Only ManagedApp and Error carry a detail; the doubled braces print literal braces, so an error
  // reads `Error { message: <quoted detail> }`.
  switch (code) {
    case Code::ManagedApp: return fmt::format("{} {{ manager: {} }}", name, disk::quoted(detail));
    case Code::Error: return fmt::format("{} {{ message: {} }}", name, disk::quoted(detail));
    default: return std::string(name);
  }
}

void to_json(nlohmann::ordered_json& j, const Refusal& refusal) {
  // Starting from an empty object means a refusal without detail still serialises as {"code": ...}
  // alone.
  j = nlohmann::ordered_json::object();
  j["code"] = refusal.code_text();
  // Error texts may quote bytes of a name; the reply must stay UTF-8.
  if (refusal.code == Refusal::Code::ManagedApp) j["manager"] = util::utf8_lossy(refusal.detail);
  if (refusal.code == Refusal::Code::Error) j["message"] = util::utf8_lossy(refusal.detail);
}

void to_json(nlohmann::ordered_json& j, const Failure& failure) {
  j = nlohmann::ordered_json::object();
  j["path"] = util::utf8_lossy(failure.path);
  // Serialised through the Refusal overload above, so the reason nests as its own object.
  j["reason"] = failure.reason;
}

void to_json(nlohmann::ordered_json& j, const Outcome& outcome) {
  // ordered_json keeps insertion order, so replies always list trashed, trashed_bytes, then
  // failed.
  j = nlohmann::ordered_json::object();
  auto trashed = nlohmann::ordered_json::array();
  for (const auto& path : outcome.trashed) trashed.push_back(util::utf8_lossy(path));
  j["trashed"] = std::move(trashed);
  j["trashed_bytes"] = outcome.trashed_bytes;
  auto failed = nlohmann::ordered_json::array();
  for (const auto& f : outcome.failed) failed.push_back(f);
  j["failed"] = std::move(failed);
}

}  // namespace trash
