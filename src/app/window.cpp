#include "app/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "app/assets.hpp"
#include "app/startup_trace.hpp"
#include "app/ui_gl.hpp"
#include "commands/ollama.hpp"
#include "identity.hpp"
#include "os/base64.hpp"
#include "os/paths.hpp"

namespace {

// How long closing waits for the page to save what it still holds before the window goes.
// The write is local and usually takes milliseconds, but a loaded machine can stretch it to
// seconds: the bound is only there for a page that never settles.
constexpr guint kCloseWaitMs = 10000;

// Tells the page that it is being asked to save (it shows so), then runs its save hook;
// settles when the writes are done. The page may not define the hook at all.
constexpr const char* kBeforeClose =
    "window.__SKERROW_HOST__?.__dispatch([['window-saving', {}]]);"
    "const save = globalThis.__skerrowBeforeClose; if (typeof save === 'function') await save();";

// Reloads in a row after which the window stops bringing the page back: a page whose process
// dies as it starts would otherwise reload for ever.
constexpr int kMaxRecoveries = 3;

// With the start-up trace on: once the app has rendered into #root, the first frame after
// that is reported with the page's own timings.
constexpr const char* kPaintReport = R"JS((() => {
  const now = () => performance.timeOrigin + performance.now();
  let rendered = 0;
  const report = () => {
    const painted = now();
    const at = (t) => (t > 0 ? String(performance.timeOrigin + t) : '');
    const nav = performance.getEntriesByType('navigation')[0];
    const marks = {
      'entry document received': at(nav?.responseEnd),
      'document parsed': at(nav?.domInteractive),
      'scripts run (DOMContentLoaded)': at(nav?.domContentLoadedEventStart),
      'first render into #root': String(rendered),
      'first paint': String(painted),
    };
    for (const r of performance.getEntriesByType('resource')) marks['received ' + r.name] = at(r.responseEnd);
    window.__SKERROW_HOST__.invoke('startup.painted', { marks }).catch(() => {});
  };
  const watch = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || !root.firstChild) return;
    watch.disconnect();
    rendered = now();
    requestAnimationFrame(() => setTimeout(report, 0));
  });
  watch.observe(document, { childList: true, subtree: true });
})();)JS";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load started", "load redirected", "page committed", "load finished"};
  startup_trace::mark(names[event]);
}

bool has_scheme(const std::string& url, std::initializer_list<const char*> schemes) {
  for (const char* s : schemes) {
    size_t n = std::strlen(s);
    if (url.size() > n && g_ascii_strncasecmp(url.c_str(), s, n) == 0 && url[n] == ':') return true;
  }
  return false;
}

std::string downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir) return dir;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string out(fallback);
  g_free(fallback);
  return out;
}

// "report.json" → "report.json", "report (1).json", "report (2).json", …
std::string unique_path(const std::string& dir, std::string name) {
  gchar* base = g_path_get_basename(name.empty() ? "download" : name.c_str());
  name = base;
  g_free(base);
  if (name == "." || name == ".." || name == "/") name = "download";
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string path = dir + "/" + name;
  for (int i = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++i) {
    path = dir + "/" + stem + " (" + std::to_string(i) + ")" + ext;
  }
  return path;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  std::string dir = downloads_dir();
  g_mkdir_with_parents(dir.c_str(), 0755);
  std::string path = unique_path(dir, suggested ? suggested : "");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

}  // namespace

void open_external(const std::string& url) {
  if (!has_scheme(url, {"http", "https", "mailto", "tel"})) {
    throw CommandError("URL non autorisée pour l'ouverture : " + url);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "aucune application";
    if (error) g_error_free(error);
    throw CommandError("Impossible d'ouvrir " + url + " : " + text);
  }
}

MainWindow::MainWindow(const Options& options, Registry& registry)
    : options_(options), origin_(options.dev ? assets::kDevOrigin : assets::kOrigin) {
  std::string cache = options_.data_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One document served from app://: no page cache, and no HTTP memory or disk cache in the
  // network process (the app's files never reach it). Measured against the browser model:
  // no difference in memory after load, so this is about growth, not the start.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  ui_gl::restore_egl();
  startup_trace::mark("web context created");
  assets::register_scheme(context_);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  bridge_ =
      std::make_unique<PageBridge>(content_, registry, std::vector<std::string>{origin_},
                                   options_.automation || options_.dev, ollama_commands::server_url_from_environment());
  if (startup_trace::enabled()) {
    WebKitUserScript* script = webkit_user_script_new(kPaintReport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "is-controlled-by-automation", options_.automation, nullptr));
  bridge_->attach(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.dev);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // No GPU compositing: the app draws text, panels and small animations. Measured with
  // bench/startup and bench/frames (Xvfb, software GL), before → after: web process PSS
  // 185 → 105 MiB (tree 300 → 220 MiB); first paint 3.0–3.5 s → 2.0–2.7 s on a loaded
  // machine; scrolling a long page 11.5 → 23.7 frames/s; a CSS animation of 60 boxes
  // 52 → 49 frames/s (p95 30 → 43 ms), the one cost.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  startup_trace::mark("web view created");
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  // Loading now starts the web process while the window is still being built and shown.
  webkit_web_view_load_uri(view_, (origin_ + "/").c_str());
  // The page's process started within that call.
  ui_gl::restore();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), identity::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1380, 900);
  GdkGeometry hints{};
  hints.min_width = 980;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     startup_trace::mark("window shown");
                     return FALSE;
                   }),
                   nullptr);
  // The automation session (and the page's window.close()) close the page through the view.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](MainWindow* self) { self->close(); }), this);
  watch_ = std::make_unique<PageWatch>(view_, [this](const std::string& reason) { on_page_gone(reason); });
}

MainWindow::~MainWindow() {
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void MainWindow::show() {
  gtk_widget_show_all(window_);
}

// Every way of closing ends here: the title bar's button, the window manager, the page, an
// update's restart. The page gets the chance to finish its last write; the window goes when
// that settles or after kCloseWaitMs, whichever comes first, and only once.
void MainWindow::close() {
  if (closing_) return;
  closing_ = true;
  save_page_then([this] { finish_close(); });
}

void MainWindow::request_close() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->close();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// One save: settled by the page's answer or by the time limit, whichever comes first. Each
// of the two holds the state until it has run or been removed.
struct MainWindow::Saving {
  std::function<void()> done;
  guint timer = 0;
  bool over = false;

  void settle() {
    if (over) return;
    over = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    done();
  }
};

void MainWindow::save_page_then(std::function<void()> done) {
  if (closed_) {  // no page left to ask
    done();
    return;
  }
  auto saving = std::make_shared<Saving>();
  saving->done = std::move(done);
  using Held = std::shared_ptr<Saving>;
  saving->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseWaitMs,
      [](gpointer held) -> gboolean {
        Saving& s = **static_cast<Held*>(held);
        s.timer = 0;  // this source ends as it returns
        s.settle();
        return G_SOURCE_REMOVE;
      },
      new Held(saving), [](gpointer held) { delete static_cast<Held*>(held); });
  webkit_web_view_call_async_javascript_function(
      view_, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer held) {
        // Fulfilled or rejected (or the page gone), the page is done with it.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) g_object_unref(value);
        auto* h = static_cast<Held*>(held);
        (*h)->settle();
        delete h;
      },
      new Held(saving));
}

static void run_on_ui(std::function<void()> job);

void MainWindow::save_page() {
  auto saved = std::make_shared<std::promise<void>>();
  std::future<void> done = saved->get_future();
  run_on_ui([this, saved] { save_page_then([saved] { saved->set_value(); }); });
  // The UI thread settles it within kCloseWaitMs; the margin covers a busy UI thread.
  done.wait_for(std::chrono::milliseconds(kCloseWaitMs + 5000));
}

void MainWindow::finish_close() {
  if (closed_) return;
  closed_ = true;
  // Callbacks still queued (events for the page, the watch's pings) must not reach the view
  // once it is gone.
  watch_->stop();
  bridge_->attach(nullptr);
  gtk_widget_destroy(window_);
}

// The page's process ended (it crashed, was killed, or stopped answering and was ended):
// the window would stay blank for good. The conversations are stored, so the page is loaded
// again, told why; while closing there is nothing to bring back.
void MainWindow::on_page_gone(const std::string& reason) {
  if (closing_) return;
  if (watch_->recoveries() >= kMaxRecoveries) {
    g_warning("La page s'est arrêtée %d fois de suite : elle n'est plus rechargée.", kMaxRecoveries);
    return;
  }
  watch_->recovered();
  webkit_web_view_load_uri(view_, (origin_ + "/?recovered=" + reason).c_str());
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->close();
  return TRUE;  // the window goes in finish_close
}

// Runs `job` on the UI thread and waits for it (at most 5 s); runs it at once when
// already there.
static void run_on_ui(std::function<void()> job) {
  if (g_main_context_is_owner(g_main_context_default())) {
    job();
    return;
  }
  struct Pending {
    std::function<void()> job;
    std::promise<void> done;
  };
  auto* pending = new Pending{std::move(job), {}};
  std::future<void> done = pending->done.get_future();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->job();
        p->done.set_value();
        delete p;
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
  done.wait_for(std::chrono::seconds(5));
}

void MainWindow::set_visible(bool visible) {
  run_on_ui([this, visible] {
    if (visible) {
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    } else {
      gtk_widget_hide(window_);
    }
    gdk_display_sync(gdk_display_get_default());
  });
}

std::optional<WindowFrame> MainWindow::frame() {
  auto result = std::make_shared<std::optional<WindowFrame>>();
  run_on_ui([this, result] {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_visible(window_)) return;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    int scale = gtk_widget_get_scale_factor(window_);
    *result = WindowFrame{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  });
  return *result;
}

bool MainWindow::is_own_blob(const char* uri) const {
  std::string prefix = "blob:" + origin_ + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool MainWindow::is_app_uri(const char* uri) const {
  std::string u = uri ? uri : "";
  return u.size() > origin_.size() && u.compare(0, origin_.size(), origin_) == 0 && u[origin_.size()] == '/';
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // The page's own blobs (downloadText, exports) are saved, never shown in place of the app.
    bool own_blob = self->is_own_blob(target) && webkit_response_policy_decision_is_main_frame_main_resource(response);
    if (own_blob || !webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (self->is_app_uri(uri) || self->is_own_blob(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never leave the app: links elsewhere go to the desktop's handler when the user
  // clicked them, everything else is dropped. A script's click (an artifact's) is no user's.
  webkit_policy_decision_ignore(decision);
  std::string target = uri ? uri : "";
  bool clicked = (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) &&
                 webkit_navigation_action_is_user_gesture(action);
  if (clicked && has_scheme(target, {"http", "https", "mailto", "tel"})) {
    try {
      open_external(target);
    } catch (const std::exception& e) {
      g_warning("%s", e.what());
    }
  }
  return TRUE;
}

void MainWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Display capture is what the page may ask for (the screen picker); nothing else.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, 0, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self->view_);
}

void MainWindow::register_facilities(Registry& registry) {
  GtkWindow* win = GTK_WINDOW(window_);
  registry.add("app.info", Lane::Caller, [](const Args&) -> Json {
    return Json{{"name", identity::kProductName}, {"version", identity::kVersion}, {"identifier", identity::kAppId}};
  });
  registry.add("window.minimize", Lane::Caller, [win](const Args&) -> Json {
    gtk_window_iconify(win);
    return nullptr;
  });
  registry.add("window.toggleMaximize", Lane::Caller, [win](const Args&) -> Json {
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return nullptr;
  });
  registry.add("window.close", Lane::Caller, [this](const Args&) -> Json {
    close();
    return nullptr;
  });
  registry.add("window.startDragging", Lane::Caller, [win](const Args&) -> Json {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    return nullptr;
  });
  registry.add("window.state", Lane::Caller, [win](const Args&) -> Json {
    gint w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(win, &w, &h);
    gtk_window_get_position(win, &x, &y);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    return Json{{"label", "main"},
                {"title", gtk_window_get_title(win)},
                {"width", w},
                {"height", h},
                {"x", x},
                {"y", y},
                {"maximized", static_cast<bool>(gtk_window_is_maximized(win))},
                {"minimized", minimized},
                {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win)))},
                {"focused", static_cast<bool>(gtk_window_is_active(win))},
                {"decorated", static_cast<bool>(gtk_window_get_decorated(win))},
                {"resizable", static_cast<bool>(gtk_window_get_resizable(win))}};
  });
  registry.add("window.setIcon", Lane::Caller, [win](const Args& args) -> Json {
    auto decoded = base64::decode(args.str("rgba"));
    if (!decoded) throw CommandError("image invalide : Base64 attendu");
    std::string rgba = std::move(*decoded);
    uint64_t width = args.u64("width"), height = args.u64("height");
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || rgba.size() != width * height * 4) {
      throw CommandError("image d'icône invalide : " + std::to_string(width) + " × " + std::to_string(height) +
                         " pixels RGBA attendus");
    }
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width * 4));
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
    return nullptr;
  });
  // Shown without a nested main loop: this runs inside the view's message signal, and the
  // view must not see its own events dispatched (page loads, replies, its process ending)
  // before that signal has returned. The answer goes when the user has chosen.
  registry.add_replying("dialog.pickFolder", Lane::Caller, [win](const Args& args, Reply reply) {
    std::string title = args.opt_str("title").value_or("Choisir un dossier de travail");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), win, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choisir", "Annuler");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (path) chosen = path;
            g_free(path);
          }
          Reply& reply = *static_cast<Reply*>(data);
          // The chooser's location bar takes any typed path, even one that names no folder.
          auto folder = chosen.empty() ? std::nullopt : os_paths::existing_folder(chosen);
          if (chosen.empty())
            reply(Outcome::success(nullptr));
          else if (!folder)
            reply(Outcome::failure("Ce dossier n’existe pas : « " + chosen + " ». Choisissez un dossier existant."));
          else
            reply(Outcome::success(*folder));
          // The reference taken at creation, dropped once this signal is over.
          g_idle_add(
              [](gpointer dialog) -> gboolean {
                g_object_unref(dialog);
                return G_SOURCE_REMOVE;
              },
              dialog);
        }),
        new Reply(std::move(reply)), [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (startup_trace::enabled()) {
    registry.add("startup.painted", Lane::Caller, [](const Args& args) -> Json {
      std::vector<std::pair<double, std::string>> marks;
      for (const auto& [name, at] : args.string_map("marks")) {
        if (!at.empty()) marks.emplace_back(std::strtod(at.c_str(), nullptr), name);
      }
      std::sort(marks.begin(), marks.end());
      for (const auto& [at, name] : marks) startup_trace::mark_at(at, name);
      return nullptr;
    });
  }
  registry.add("opener.open", Lane::Async, [](const Args& args) -> Json {
    open_external(args.str("url"));
    return nullptr;
  });
}
