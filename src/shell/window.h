// A window of the shell with its web view.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "shell/context.h"

// Opaque GTK/WebKit types; only the shell's sources see their headers.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace shell {

class App;

enum class CloseAction { Close, Keep };

// Taskbar progress of a window.
enum class ProgressStatus { None, Normal, Indeterminate, Paused, Error };

// A window with its web view. Owned by the App; main thread only.
class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  void show();
  void hide();
  void unminimize();
  void focus();  // brings a visible window to the front; a hidden one stays hidden
  bool is_focused() const;
  bool is_visible() const;
  void set_title(const std::string& title);
  std::string title() const;
  // Inner size in logical pixels.
  std::pair<int, int> inner_size() const;
  void close();  // asks, as the window manager would; the close hook may keep it
  void set_progress(ProgressStatus status, std::optional<unsigned> percent);
  // Loads another page of the assets ("index.html?settings").
  void navigate(const std::string& page);
  // Runs script in the page's main frame, fire and forget, in posting order.
  void eval(const std::string& script);

  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  friend class App;
  struct Signals;
  Window(App& app, const WindowDefinition& def);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  bool close_requested();
  void destroyed();
  void committed();
  void add_edit_action();  // win.edit: the menu's editing commands on this view

  App* app_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list; destroyed in ~Window
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned by the view
  bool destroying_ = false;
};

}  // namespace shell
