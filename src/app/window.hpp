#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/options.hpp"
#include "app/page_bridge.hpp"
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
  // Closes the window once the page has saved what it still holds, or after a short wait;
  // calls made while closing do nothing.
  void close();

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_before_close_settled(GObject*, GAsyncResult*, gpointer);
  static gboolean on_close_wait_over(gpointer);
  void finish_close();
  bool is_app_uri(const char* uri) const;
  bool is_own_blob(const char* uri) const;

  Options options_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  bool closing_ = false;  // the page has been asked to save; a second close does nothing
  bool closed_ = false;
  guint close_timer_ = 0;
};

// Opens a URL with the desktop's default handler; only http, https, mailto and tel.
// Throws CommandError otherwise or when the desktop has no handler.
void open_external(const std::string& url);
