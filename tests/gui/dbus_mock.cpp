/*
 * Runs python-dbusmock as a child process and drives it with synchronous GDBus calls on the
 * session bus. start spawns the process and polls NameHasOwner until the mock holds its well-known
 * name, so a returned mock is ready to answer; the destructor sends SIGTERM, reaps the child and
 * polls again until the name is released. add_method and calls go through the mock's
 * org.freedesktop.DBus.Mock interface at the mock's object path: the first defines a method, the
 * second reads back the calls recorded so far. Every bus call fetches the session connection
 * afresh and drops its reference right after the call.
 */
#include "dbus_mock.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/eventually.h"

namespace gui {
namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// On failure this records a non-fatal test failure with the GError text and returns null, which
// each caller checks before use.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return bus;  // a reference to the process's shared connection
}

std::string text_of(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    return g_variant_get_string(value, nullptr);
  }
  gchar* printed = g_variant_print(value, FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

}  // namespace

bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  // Asks the bus daemon itself with a 5000 ms timeout; the error is discarded, so an unreachable
  // bus reads as no owner.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::unique_ptr<DbusMock> DbusMock::start(const std::vector<std::string>& arguments,
                                          std::string name, std::string path) {
  // The argv entries point into the strings of `arguments`, which must outlive the spawn; the
  // trailing null is the terminator g_subprocess_newv needs.
  std::vector<const char*> argv{"/usr/bin/python3", "-m", "dbusmock"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
  if (process == nullptr) {
    ADD_FAILURE() << "couldn't start dbusmock: " << (error ? error->message : "");
    g_clear_error(&error);
    return nullptr;
  }
  // The mock owns the child from here, so the timeout return below still runs the destructor,
  // which signals and reaps the process.
  std::unique_ptr<DbusMock> mock(new DbusMock(process, name, std::move(path)));
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(20));
  // Polls every 50 ms until the name appears or the scaled 20-second deadline passes.
  while (!name_has_owner(name)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "dbusmock never took " << name;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return mock;
}

std::unique_ptr<DbusMock> DbusMock::notification_server(const std::string& capabilities) {
  std::vector<std::string> args{"--template", "notification_daemon"};
  if (!capabilities.empty()) {
    args.push_back("--parameters");
    // The capabilities are spliced in unescaped, so "body actions" gives {"capabilities": "body
    // actions"}; quotes or backslashes in the argument would break the JSON.
    args.push_back(std::string(R"({"capabilities": ")") + capabilities + "\"}");
  }
  return start(args, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
}

std::unique_ptr<DbusMock> DbusMock::file_manager() {
  // The positional arguments are the bus name, object path and main interface; the same name and
  // path go to start for the wait and for later calls.
  auto mock = start({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     "org.freedesktop.FileManager1"},
                    "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  // ShowItems takes an array of strings and a string and returns nothing; empty code means the
  // call is only recorded.
  if (mock) mock->add_method("ShowItems", "ass", "", "");
  return mock;
}

// Defined here because the header only forward-declares GSubprocess.
void DbusMock::Unref::operator()(GSubprocess* p) const { g_object_unref(p); }

DbusMock::~DbusMock() {
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  // The name must be gone before the next test step looks for a peer.
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(5));
  // Gives up after the scaled five seconds without reporting a failure, even if the name is still
  // owned.
  while (name_has_owner(name_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The empty first AddMethod argument selects the mock's main interface; `code` is Python run in
// the mock on each call. A null bus ends the method early through ASSERT_NE.
void DbusMock::add_method(const std::string& method, const std::string& in_signature,
                          const std::string& out_signature, const std::string& code) {
  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name_.c_str(), path_.c_str(), kMockInterface, "AddMethod",
      g_variant_new("(sssss)", "", method.c_str(), in_signature.c_str(), out_signature.c_str(),
                    code.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  if (reply != nullptr) g_variant_unref(reply);
}

std::vector<std::vector<std::string>> DbusMock::calls(const std::string& method) const {
  std::vector<std::vector<std::string>> out;
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return out;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name_.c_str(), path_.c_str(), kMockInterface, "GetMethodCalls",
      g_variant_new("(s)", method.c_str()), G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    ADD_FAILURE() << "GetMethodCalls failed: " << (error ? error->message : "");
    g_clear_error(&error);
    return out;
  }
  // The reply tuple's only child is the array of calls.
  GVariant* list = g_variant_get_child_value(reply, 0);
  const gsize n = g_variant_n_children(list);
  for (gsize i = 0; i < n; ++i) {
    GVariant* call = g_variant_get_child_value(list, i);
    GVariant* args = g_variant_get_child_value(call, 1);
    std::vector<std::string> texts;
    for (gsize k = 0; k < g_variant_n_children(args); ++k) {
      GVariant* boxed = g_variant_get_child_value(args, k);
      // Each argument is wrapped in a variant and is unboxed before text_of sees it.
      GVariant* value = g_variant_get_variant(boxed);
      texts.push_back(text_of(value));
      g_variant_unref(value);
      g_variant_unref(boxed);
    }
    out.push_back(std::move(texts));
    g_variant_unref(args);
    g_variant_unref(call);
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return out;
}

}  // namespace gui
