#include "os/opener.hpp"

#include <gio/gio.h>

#include "os/program.hpp"

namespace opener {

std::string open_with_default(const std::string& target) {
  // No shell: the target is one argument whatever it holds.
  return program::start_detached({"xdg-open", target});
}

std::string show_folder(const std::string& folder) {
  // The desktop's file manager, through its D-Bus interface when the session has one.
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""),
                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
      g_free(uri);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    } else {
      g_object_unref(bus);
    }
  } else {
    g_error_free(error);
  }
  return open_with_default(folder);
}

}  // namespace opener
