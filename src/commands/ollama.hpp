#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "os/curl_options.hpp"

// The local model server: finding it, starting it apart from the host, installing it.
namespace ollama_commands {

struct Config {
  std::string base_url = "http://127.0.0.1:11434";
  std::vector<std::string> origins{"app://localhost"};  // the app's own page origins
  std::string home;                                     // marker and pid file under it; "" for none
  std::string path_env;                                 // the PATH to search
  std::string install_dir;                              // the app's own copy; "" for none
  std::vector<std::string> system_dirs{"/usr/local/bin", "/usr/bin"};
  std::chrono::milliseconds answer_limit{20000};
  std::chrono::milliseconds answer_limit_after_install{8000};
  std::chrono::milliseconds stop_limit{5000};
  std::chrono::milliseconds pause_before_spawn{400};
  std::chrono::milliseconds probe_interval{500};
  // The clock against which answer_limit runs (tests decide when a silent server's time is up).
  std::function<std::chrono::steady_clock::time_point()> answer_clock = std::chrono::steady_clock::now;
  std::string download_url;  // the release archive; "" when there is none for this machine
  std::string ca_file;       // extra trusted certificates for the download (tests)
  curl_options::Stall stall = curl_options::kDownloadStall;  // no total limit: it keeps moving or ends
};

// From the host's environment: HOME, PATH, OLLAMA_HOST when it names a loopback address.
Config config_from_environment(std::vector<std::string> origins, const std::string& data_dir);

// The server's address: OLLAMA_HOST when it names a loopback address, else the default. The
// page is told the same address, so both sides talk to one server.
std::string server_url_from_environment();

inline constexpr const char* kMarkerText = "ollama-hidden-console-v2";

// The official release archive for this machine's processor; "" when there is none.
std::string release_url();

// The server executable: `ollama` in each absolute folder of PATH, then the app's own copy,
// then the system folders. Only a regular file with an execute bit counts.
std::optional<std::string> locate(const Config& config);

// The address given to the server from base_url ("127.0.0.1:11434").
std::string listen_address(const std::string& base_url);

class LocalServer {
 public:
  LocalServer(Config config, EventSink* events) : config_(std::move(config)), events_(events) {}

  Json status();
  // The version, or throws CommandError. A second call while a start or an install runs
  // waits for it and shares its outcome.
  std::string start(bool check_marker);
  std::string install();

  std::optional<std::string> probe() const;
  // The server answers a request carrying our page origin with a 2xx status.
  bool origin_accepted() const;
  bool marker_present() const;

 private:
  Outcome exclusive(const std::function<std::string()>& body);
  std::string start_unlocked(bool check_marker);
  std::string install_unlocked();
  std::optional<std::string> wait_for_answer(std::chrono::milliseconds limit, const std::function<bool()>& alive) const;
  bool stop_ours();
  std::string marker_path() const;
  std::string pid_path() const;
  void emit(const std::string& phase, uint64_t received, uint64_t total, const Json& message);

  Config config_;
  EventSink* events_;
  std::mutex mu_;
  std::shared_future<Outcome> running_;
};

void register_commands(HostServices& host);
std::shared_ptr<LocalServer> register_commands(HostServices& host, Config config);

}  // namespace ollama_commands
