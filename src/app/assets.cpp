#include "app/assets.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "app/startup_trace.hpp"

namespace assets {
namespace {

// Scripts and styles only from the app itself; WebAssembly allowed (code highlighting),
// no frames, no plugins, no form posts. Network access goes through the host.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self' data: blob:; media-src 'self' blob: mediastream:; "
    "worker-src 'self' blob:; frame-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The artifact frame (loaded sandboxed, without same-origin): its inline scripts and styles
// run, nothing is fetched from anywhere, not even from the app.
constexpr const char* kArtifactPath = "/artifact.html";
constexpr const char* kArtifactCsp =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; "
    "img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; "
    "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";

// The memory stream takes its own reference on bytes, so callers still unref theirs afterwards;
// the size passed on lets WebKit know the body length in advance.
void respond(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* mime, const char* csp = kCsp) {
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With explicit headers the response's own content type is not sent: name it here too, or
  // style sheets are refused under nosniff.
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Content-Security-Policy", csp);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (std::strncmp(uri, "app://localhost/", 16) != 0 || path.find("..") != std::string::npos) {
    GBytes* empty = g_bytes_new_static("", 0);
    respond(request, empty, 404, "text/plain");
    g_bytes_unref(empty);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  startup_trace::mark("request " + path);
  // With no error argument a missing resource simply yields NULL, handled just below.
  GBytes* bytes = g_resources_lookup_data(("/site" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes) startup_trace::mark("served " + path + " (" + std::to_string(g_bytes_get_size(bytes)) + " bytes)");
  if (!bytes) {
    GBytes* body = g_bytes_new_static("Not found", 9);
    respond(request, body, 404, "text/plain");
    g_bytes_unref(body);
    return;
  }
  // The artifact policy is chosen by exact path only; every other file gets kCsp.
  respond(request, bytes, 200, mime_type(path), path == kArtifactPath ? kArtifactCsp : kCsp);
  g_bytes_unref(bytes);
}

}  // namespace

// Matches the end of the whole path against each extension, first match winning, and comparison is
// case-sensitive: "/logo.PNG" matches no row and falls back to application/octet-stream.
const char* mime_type(const std::string& path) {
  static const struct {
    const char* ext;
    const char* mime;
  } table[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".bcmap", "application/octet-stream"},
  };
  for (const auto& row : table) {
    size_t n = std::strlen(row.ext);
    if (path.size() >= n && path.compare(path.size() - n, n, row.ext) == 0) return row.mime;
  }
  return "application/octet-stream";
}

// Marking the scheme secure lets WebKit treat app: pages as a secure context, and CORS-enabled
// lets the page fetch from it.
void register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace assets
