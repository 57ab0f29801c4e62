#pragma once
#include <webkit2/webkit2.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/registry.hpp"

// The page's side of the bridge: `window.__SKERROW_HOST__` with invoke(command, args) and
// listen(event, handler), a script message handler that runs commands from the registry
// and answers the page's promise, and host events pushed into the page.
class PageBridge : public EventSink {
 public:
  // `origins` are the page origins allowed to call commands (app://localhost, and the
  // development server with --dev).
  PageBridge(WebKitUserContentManager* content, const Registry& registry, std::vector<std::string> origins);
  void attach(WebKitWebView* view) { view_ = view; }

  void emit(const std::string& event, Json payload) override;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean flush(gpointer self);
  bool allowed_sender() const;

  const Registry& registry_;
  std::vector<std::string> origins_;
  WebKitWebView* view_ = nullptr;

  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> pending_;
  bool flush_scheduled_ = false;
};
