#include "commands/secrets.hpp"

#include "identity.hpp"
#include "os/keyring.hpp"

namespace secrets {
namespace {

std::string checked_id(const Args& args) {
  std::string id = args.str("id");
  if (!valid_id(id)) throw CommandError("identifiant de secret invalide");
  return id;
}

}  // namespace

bool valid_id(const std::string& id) {
  // The store's attributes are C strings: a NUL would make "a\0x" and "a" one entry.
  return !id.empty() && id.size() <= 128 && id.find('\0') == std::string::npos;
}

void register_commands(HostServices& host) {
  // Store failures (KeyringError) reach the page as the store's own text.
  // The store's calls keep the order in which the page made them, off the UI thread.
  host.registry.add("secret_get", Lane::Serial, [](const Args& args) -> Json {
    std::string id = checked_id(args);
    auto value = keyring::get(identity::kAppId, id);
    return value ? Json(*value) : Json(nullptr);
  });
  host.registry.add("secret_set", Lane::Serial, [](const Args& args) -> Json {
    std::string id = checked_id(args);
    std::string value = args.str("value");
    keyring::set(identity::kAppId, id, value);
    return nullptr;
  });
  host.registry.add("secret_delete", Lane::Serial, [](const Args& args) -> Json {
    std::string id = checked_id(args);
    keyring::remove(identity::kAppId, id);
    return nullptr;
  });
}

}  // namespace secrets
