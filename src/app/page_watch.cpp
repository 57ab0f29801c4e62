#include "app/page_watch.hpp"

namespace {

// A ping a second; a page that leaves one unanswered this long is taken for dead. Generous:
// a loaded machine may hold a busy page back for seconds, and a reload costs the user more
// than a short wait.
constexpr guint kTickMs = 1000;
constexpr gint64 kUnansweredUs = 10 * G_USEC_PER_SEC;

struct Ping {
  PageWatch* watch;
  guint64 id;
};

}  // namespace

PageWatch::PageWatch(WebKitWebView* view, Gone gone) : view_(view), gone_(std::move(gone)) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  timer_ = g_timeout_add(kTickMs, on_tick, this);
}

PageWatch::~PageWatch() {
  stop();
}

void PageWatch::stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  ping_ = 0;
}

// A script's alert or confirm holds the page until the user answers: that is no hang. The
// view shows such a dialog as a child widget of its own.
bool PageWatch::dialog_shown() const {
  bool shown = false;
  gtk_container_forall(
      GTK_CONTAINER(view_),
      [](GtkWidget* child, gpointer out) { *static_cast<bool*>(out) |= gtk_widget_get_visible(child); }, &shown);
  return shown;
}

gboolean PageWatch::on_tick(gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  if (!self->view_ || !self->loaded_ || self->ending_) return G_SOURCE_CONTINUE;
  gint64 now = g_get_monotonic_time();
  if (self->ping_ != 0) {
    if (self->dialog_shown()) {
      self->ping_sent_ = now;
    } else if (now - self->ping_sent_ >= kUnansweredUs) {
      g_warning("La page ne répond plus depuis %d s : son processus est arrêté.",
                static_cast<int>(kUnansweredUs / G_USEC_PER_SEC));
      self->ending_ = true;
      webkit_web_view_terminate_web_process(self->view_);
    }
    return G_SOURCE_CONTINUE;
  }
  self->ping_ = ++self->pings_;
  self->ping_sent_ = now;
  webkit_web_view_evaluate_javascript(self->view_, "0", -1, nullptr, nullptr, nullptr, on_answer,
                                      new Ping{self, self->ping_});
  return G_SOURCE_CONTINUE;
}

void PageWatch::on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* ping = static_cast<Ping*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  PageWatch* self = ping->watch;
  if (ping->id == self->ping_) {
    self->ping_ = 0;
    // An answer from the page itself: it runs again, whatever happened before.
    if (value) self->recoveries_ = 0;
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  delete ping;
}

void PageWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loaded_ = false;
    self->ping_ = 0;  // an answer from the page before counts for nothing
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->loaded_ = true;
  }
}

void PageWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageWatch*>(data);
  bool ended_here = self->ending_ && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  self->ending_ = false;
  self->loaded_ = false;
  self->ping_ = 0;
  g_warning("Le processus de la page s'est arrêté (%s).", ended_here ? "sans réponse" : "de lui-même");
  self->gone_(ended_here ? "unresponsive" : "crashed");
}
