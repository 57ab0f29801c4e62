#pragma once
#include <webkit2/webkit2.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/registry.hpp"

// The page's side of the bridge: the scripts of page_script.hpp, a script message handler
// that runs commands from the registry and answers the page's promise, and host events
// pushed into the page.
class PageBridge : public EventSink {
 public:
  // `origins` are the page origins allowed to call commands (app://localhost, and the
  // development server with --dev). `automation` is told to the page (--automation or --dev),
  // and so is the local model server's address.
  PageBridge(WebKitUserContentManager* content, const Registry& registry, std::vector<std::string> origins,
             bool automation, const std::string& local_server);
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
