/*
 * Walks argv from index 1, since index 0 is the program, and stops at the first bad flag with a
 * French error text; substr(11) drops "--data-dir=", and on success a missing data directory
 * defaults to the user data folder joined with the app id.
 */
#include "app/options.hpp"

#include <glib.h>

#include "identity.hpp"

std::optional<std::string> parse_options(const std::vector<std::string>& argv, Options& out, bool dev_flags) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--data-dir=", 0) == 0) {
      out.data_dir = a.substr(11);
      if (out.data_dir.empty()) return "--data-dir attend un dossier";
    } else if (a == "--dev" || a == "--automation") {
      if (!dev_flags) return "option réservée aux versions de développement : " + a;
      (a == "--dev" ? out.dev : out.automation) = true;
    } else {
      return "option inconnue : " + a;
    }
  }
  if (out.data_dir.empty()) {
    gchar* dir = g_build_filename(g_get_user_data_dir(), identity::kAppId, nullptr);
    out.data_dir = dir;
    g_free(dir);
  }
  return std::nullopt;
}
