#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "os/curl_options.hpp"

// Signed updates: the manifest read over HTTPS from the built-in address, a strictly newer
// version downloaded and checked against the built-in Minisign key, then either swapped in
// place of a per-user install or handed to the system's software installer. Only a folder
// that install.sh marked as Skerrow's is replaced whole; elsewhere (~/bin, ~/.local/bin)
// only the executable file is.
namespace updater_commands {

// The file install.sh leaves in a folder it installed Skerrow into.
inline constexpr const char* kInstallMark = ".skerrow-install";

// This build's platform ("linux-x86_64" on x86-64) and its ELF machine (EM_X86_64): an
// update signed for another platform, or an executable for another processor, is refused.
std::string build_platform();
uint16_t build_machine();

struct Config {
  std::string endpoint;    // HTTPS address of the manifest
  std::string public_key;  // Base64 of the Minisign public-key file
  std::string ca_file;     // extra trusted certificates (tests)
  std::string current_version = SKERROW_VERSION;
  std::string platform = build_platform();  // the manifest's key for a per-user install
  uint16_t machine = build_machine();       // the ELF machine a new executable must be built for
  std::string exe_path;                     // the running executable
  std::vector<std::string> args;            // its arguments, given again to the new one
  std::string path_env;                     // where the software installers are looked for
  // The manifest must arrive within manifest_timeout; every transfer is cut when it stalls.
  std::chrono::milliseconds manifest_timeout{60000};
  curl_options::Stall stall = curl_options::kDownloadStall;
  // Has the page save what it holds and waits for it, before the new one starts; may be empty.
  std::function<void()> save_page;
  // Closes the window (the way its close button does) once the new one has started; may be empty.
  std::function<void()> quit;
};

// The built-in address and key, this executable and its arguments.
Config config_from_build(const HostServices& host);

// Semantic-version precedence: <0, 0 or >0; nullopt when either is not a version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// An install the package manager owns: it is never overwritten from here.
bool package_managed(const std::string& exe_path);

// The manifest's key for this install: the plain one for a per-user folder, with "-deb"
// for a packaged install.
std::string platform_key(const Config& config);

class Updater {
 public:
  Updater(Config config, EventSink* events) : config_(std::move(config)), events_(events) {}

  // {version, body, date} of a strictly newer version, or null.
  Json check();
  // Downloads and verifies the update found by check(); a file that fails any check is
  // deleted. Emits "update-download" events.
  void download();
  // {handedOff: false} once swapped in (restart next), or {handedOff: true, message} when
  // the package was handed to the system's software installer.
  Json install();
  // Has the page save, starts the new executable with our arguments, then closes the window.
  void restart();

  // The folder kept from before an update, removed once the new version has started.
  void remove_previous() const;

 private:
  struct Pending {
    std::string version, notes, date, url, file_name, signature;
  };
  void emit(const std::string& event, Json data);
  Json hand_to_installer(const Pending& update, const std::string& file);
  void swap_in(const std::string& file);

  Config config_;
  EventSink* events_;
  std::mutex mu_;  // one operation at a time
  std::optional<Pending> pending_;
  std::string downloaded_;  // the verified file
  std::string work_dir_;    // its private folder
  std::string restart_into_;
};

void register_commands(HostServices& host);
std::shared_ptr<Updater> register_commands(HostServices& host, Config config);

}  // namespace updater_commands
