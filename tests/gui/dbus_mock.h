// A D-Bus peer for GUI tests: python-dbusmock (Debian's python3-dbusmock) on
// the test's private session bus, so a test sees the exact calls the program
// made to a notification server or a file manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace gui {

class DbusMock {
 public:
  // Starts `python3 -m dbusmock <arguments>` and waits until it owns `name`;
  // null (with a test failure) when it never does.
  static std::unique_ptr<DbusMock> start(const std::vector<std::string>& arguments,
                                         std::string name, std::string path);
  // The notification server template; `capabilities` replaces its default
  // list when not empty (blank-separated).
  static std::unique_ptr<DbusMock> notification_server(const std::string& capabilities = {});
  // A file manager offering org.freedesktop.FileManager1.ShowItems.
  static std::unique_ptr<DbusMock> file_manager();

  ~DbusMock();
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // Adds a method to the mock's main interface.
  void add_method(const std::string& method, const std::string& in_signature,
                  const std::string& out_signature, const std::string& code);
  // The arguments of each call of `method`, in call order: strings as they
  // are, other values in GVariant text form.
  std::vector<std::vector<std::string>> calls(const std::string& method) const;

 private:
  struct Unref {
    void operator()(GSubprocess* p) const;
  };
  DbusMock(GSubprocess* process, std::string name, std::string path)
      : process_(process), name_(std::move(name)), path_(std::move(path)) {}

  std::unique_ptr<GSubprocess, Unref> process_;
  std::string name_, path_;
};

// Whether some process owns `name` on the session bus.
bool name_has_owner(const std::string& name);

}  // namespace gui
