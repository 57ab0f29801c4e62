#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// Keeps the app's page alive. The whole window is drawn by the page, so a page whose process
// died or stopped answering leaves nothing the user can use: a process that ends is reported
// (the window reloads the page), and a page that has not answered for a long while (a script
// of an artifact looping forever in the page's process) has its process ended the same way.
class PageWatch {
 public:
  // Why the page went: `crashed` (the process ended on its own) or `unresponsive` (ended here).
  using Gone = std::function<void(const std::string& reason)>;

  PageWatch(WebKitWebView* view, Gone gone);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Stops watching, before the view goes; answers still on their way are dropped.
  void stop();

  // Reloads since the page last answered; the window gives up after a few in a row.
  int recoveries() const { return recoveries_; }
  void recovered() { ++recoveries_; }

 private:
  static gboolean on_tick(gpointer self);
  static void on_answer(GObject* view, GAsyncResult* result, gpointer ping);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  bool dialog_shown() const;

  WebKitWebView* view_;
  Gone gone_;
  guint timer_ = 0;
  bool loaded_ = false;   // pings only go to a page that has finished loading
  bool ending_ = false;   // this watch ended the process
  guint64 pings_ = 0;     // pings sent so far
  guint64 ping_ = 0;      // the ping in flight, 0 when none
  gint64 ping_sent_ = 0;  // when it was sent (monotonic µs)
  int recoveries_ = 0;
};
