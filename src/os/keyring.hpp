#pragma once
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

// The desktop's credential store (Secret Service), one entry per (service, account).
// Every call is bounded in time: a store that is locked, absent or waiting for a
// password prompt fails with KeyringError instead of hanging the caller.
namespace keyring {

struct KeyringError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::milliseconds kDefaultTimeout{8000};

std::optional<std::string> get(const std::string& service, const std::string& account,
                               std::chrono::milliseconds timeout = kDefaultTimeout);
void set(const std::string& service, const std::string& account, const std::string& value,
         std::chrono::milliseconds timeout = kDefaultTimeout);
// Removing an entry that does not exist succeeds.
void remove(const std::string& service, const std::string& account,
            std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace keyring
