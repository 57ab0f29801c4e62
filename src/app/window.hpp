#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/options.hpp"
#include "app/page_bridge.hpp"
#include "app/page_watch.hpp"
#include "bridge/registry.hpp"

// The main window (label `main`): an undecorated GTK window whose whole surface is the
// web view showing the front end.
class MainWindow : public WindowControl {
 public:
  MainWindow(const Options& options, Registry& registry);
  ~MainWindow();

  // The page's event sink; valid for the window's whole life.
  PageBridge& bridge() { return *bridge_; }
  // The window shell's facilities for the page (window, dialog, opener, app info).
  void register_facilities(Registry& registry);
  void show();
  // Hides or shows the window from any thread; returns once done (or after 5 s).
  void set_visible(bool visible) override;
  std::optional<WindowFrame> frame() override;
  // Closes the window once the page has saved what it still holds, or after kCloseWaitMs;
  // calls made while closing do nothing. UI thread.
  void close();
  // The same, from any thread; returns at once.
  void request_close();
  // Runs the page's save hook and waits for it (at most kCloseWaitMs); any thread but the UI's.
  void save_page() override;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  struct Saving;
  // Asks the page to save; `done` runs on the UI thread once that settled or after kCloseWaitMs.
  void save_page_then(std::function<void()> done);
  void finish_close();
  void on_page_gone(const std::string& reason);
  bool is_app_uri(const char* uri) const;
  bool is_own_blob(const char* uri) const;

  Options options_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<PageWatch> watch_;
  bool closing_ = false;  // the page has been asked to save; a second close does nothing
  bool closed_ = false;
};

// Opens a URL with the desktop's default handler; only http, https, mailto and tel.
// Throws CommandError otherwise or when the desktop has no handler.
void open_external(const std::string& url);
