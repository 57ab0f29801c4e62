#include "os/keyring.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "os/threads.hpp"

namespace keyring {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.tolva.desktop.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> value;
  std::string error;
  GCancellable* cancellable = g_cancellable_new();
  ~Call() { g_object_unref(cancellable); }
};

// Runs one blocking libsecret call on a thread of its own and waits for it at most
// `timeout`. A call that does not answer in time is cancelled and left behind: the
// thread holds its own reference, and nobody ever waits for it again.
std::optional<std::string> bounded(std::chrono::milliseconds timeout,
                                   std::function<std::optional<std::string>(GCancellable*, GError**)> body) {
  auto call = std::make_shared<Call>();
  threads::start_detached("appel au trousseau", [call, body = std::move(body)] {
    GError* error = nullptr;
    std::optional<std::string> value = body(call->cancellable, &error);
    std::lock_guard lock(call->mu);
    if (error) {
      call->error = error->message && *error->message ? error->message : "erreur du trousseau";
      g_error_free(error);
    } else {
      call->value = std::move(value);
    }
    call->done = true;
    call->cv.notify_all();
  });

  std::unique_lock lock(call->mu);
  if (!call->cv.wait_for(lock, timeout, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancellable);
    throw KeyringError("le trousseau ne répond pas (délai dépassé)");
  }
  if (!call->error.empty()) throw KeyringError(call->error);
  return call->value;
}

// Attributes are C strings: a NUL would cut them short and make two names one entry.
void check_names(const std::string& service, const std::string& account) {
  if (service.find('\0') != std::string::npos || account.find('\0') != std::string::npos) {
    throw KeyringError("nom d'entrée du trousseau invalide (caractère nul)");
  }
}

}  // namespace

std::optional<std::string> get(const std::string& service, const std::string& account,
                               std::chrono::milliseconds timeout) {
  check_names(service, account);
  return bounded(timeout, [=](GCancellable* c, GError** e) -> std::optional<std::string> {
    // As bytes with their length, so a value holding a NUL comes back whole.
    SecretValue* found = secret_password_lookup_binary_sync(schema(), c, e, "service", service.c_str(), "account",
                                                            account.c_str(), nullptr);
    if (!found) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(found, &length);
    std::string value(bytes, length);
    secret_value_unref(found);
    return value;
  });
}

void set(const std::string& service, const std::string& account, const std::string& value,
         std::chrono::milliseconds timeout) {
  check_names(service, account);
  std::string label = service + ": " + account;
  bounded(timeout, [=](GCancellable* c, GError** e) -> std::optional<std::string> {
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, c, e, "service",
                                      service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(secret);
    return std::nullopt;
  });
}

void remove(const std::string& service, const std::string& account, std::chrono::milliseconds timeout) {
  check_names(service, account);
  bounded(timeout, [=](GCancellable* c, GError** e) -> std::optional<std::string> {
    // FALSE without an error means there was nothing to remove: that is success.
    secret_password_clear_sync(schema(), c, e, "service", service.c_str(), "account", account.c_str(), nullptr);
    return std::nullopt;
  });
}

}  // namespace keyring
