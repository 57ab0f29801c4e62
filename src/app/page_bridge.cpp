/*
 * Links the page to the command registry both ways. The constructor injects the page and relay
 * scripts into the top frame for the allowed origins and registers a message handler that can
 * reply; on_message checks the view's current URI, parses the JSON text the relay sent and invokes
 * the command, and the answer reaches the page through an idle source running deliver. emit queues
 * events under a mutex and schedules at most one idle flush, which sends the whole batch in one
 * script call. Until attach sets the view, calls are refused and events are dropped.
 */
#include "app/page_bridge.hpp"

#include "bridge/page_script.hpp"

namespace {

// Compact output (-1); error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of
// throwing, so output with stray bytes still reaches the page.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Holds its own reference on reply and context from on_message until deliver drops them and
// deletes it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Outcome outcome;
};

// Runs from an idle source on the default main context, and G_SOURCE_REMOVE makes it run once.
gboolean deliver(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  if (p->outcome.ok) {
    // As JSON text: a JavaScript value would lose the order of its object keys on the way.
    JSCValue* value = jsc_value_new_string(p->context, dump(p->outcome.value).c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->outcome.error.c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, const Registry& registry, std::vector<std::string> origins,
                       bool automation, const std::string& local_server)
    : registry_(registry), origins_(std::move(origins)) {
  // The patterns leave the port out; allowed_sender() still compares whole origins.
  std::vector<std::string> patterns;
  for (const auto& o : origins_) patterns.push_back(page_script::match_pattern(o));
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // webkit_user_script_new expects a NULL-terminated list of patterns.
  allow.push_back(nullptr);
  // Top frame only, both parts: no other frame ever holds the message handler.
  std::string page = page_script::page(automation, local_server);
  std::string relay = page_script::relay();
  // The page script goes into the page's own world and the relay into page_script::kWorld; both
  // run at document start, before the page's own scripts.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr),
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_script::kWorld, allow.data(),
                                       nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  std::string signal = std::string("script-message-with-reply-received::") + page_script::kHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  // Registered in kWorld, so only scripts of that world, the relay, can post to this handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, page_script::kHandler,
                                                                         page_script::kWorld);
}

bool PageBridge::allowed_sender() const {
  // Messages come only from the relay, which exists in the top frame of the app's own page
  // alone; and the view never stays on another origin.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri) return false;
  std::string page(uri);
  for (const auto& o : origins_) {
    if (page.size() > o.size() && page.compare(0, o.size(), o) == 0 && page[o.size()] == '/') return true;
  }
  return false;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  // References are taken because the reply and its context must outlive this handler until deliver
  // runs.
  auto* pending = new PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
  // Whenever the registry calls it, answer only stores the outcome and queues deliver, so WebKit
  // objects are used only from the default main context.
  Reply answer = [pending](Outcome outcome) {
    pending->outcome = std::move(outcome);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, pending, nullptr);
  };
  if (!self->allowed_sender()) {
    answer(Outcome::failure("appel refusé : origine non autorisée"));
    return TRUE;
  }
  // The relay hands the call over as JSON text.
  Json message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    // With exceptions off, bad text gives a discarded value, which fails the is_object test below.
    message = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    answer(Outcome::failure("message du pont invalide"));
    return TRUE;
  }
  // A message without args invokes the command with null.
  Json args = message.contains("args") ? message["args"] : Json(nullptr);
  self->registry_.invoke(message["command"].get<std::string>(), args, std::move(answer));
  return TRUE;
}

void PageBridge::emit(const std::string& event, Json payload) {
  std::lock_guard lock(mu_);
  pending_.emplace_back(event, std::move(payload));
  // Only the first emit since the last flush schedules one; later events join the same batch.
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush, this, nullptr);
  }
}

// Sends every event queued since the last flush in one call, in the order emitted.
gboolean PageBridge::flush(gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  std::vector<std::pair<std::string, Json>> batch;
  {
    std::lock_guard lock(self->mu_);
    // Emptying the queue and clearing the flag under the same lock means an emit that follows
    // schedules a fresh flush instead of being lost.
    batch.swap(self->pending_);
    self->flush_scheduled_ = false;
  }
  if (!self->view_ || batch.empty()) return G_SOURCE_REMOVE;
  Json list = Json::array();
  for (auto& [name, payload] : batch) list.push_back(Json::array({name, std::move(payload)}));
  // Each entry is [name, payload]; the guard skips dispatch quietly while the page has no host
  // object.
  std::string script = "window.__SKERROW_HOST__&&window.__SKERROW_HOST__.__dispatch(" + dump(list) + ")";
  webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}
