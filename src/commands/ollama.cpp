/*
 * Finds, probes, starts and stops a local model server and reports its state to the page through
 * registered commands. Config carries the paths, timings and address; LocalServer probes the
 * version endpoint, and start_unlocked either reuses a server that already answers or spawns a
 * detached one with the page origins in its environment. The spawn is recorded in a pid file as
 * pid, start time and executable, so stop_ours can later signal only that process. exclusive lets
 * one start or install run at a time, and callers arriving meanwhile share its outcome.
 */
#include "commands/ollama.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/process.hpp"
#include "os/utf8.hpp"
#include "os/web_client.hpp"

namespace ollama_commands {
namespace {

// Each probe waits at most 1.5 s, so a silent server costs status and every probe inside a start
// at most this much.
constexpr std::chrono::milliseconds kProbeTimeout{1500};
// start_unlocked spawns the server at most this many times before throwing the last failure
// message.
constexpr int kAttempts = 2;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "", which callers treat as absent.
  return v ? v : "";
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to an executable counts; a directory, or a file with
  // none of the three execute bits, does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream out;
  // A missing or unreadable file yields an empty string rather than throwing, so callers see it as
  // absent or malformed.
  out << f.rdbuf();
  return out.str();
}

std::string trimmed(std::string s) {
  const char* space = " \t\r\n\f\v";
  // For an all-whitespace string the whole string is erased here; the next erase then gets npos +
  // 1, which wraps to 0 and erases nothing more.
  s.erase(0, s.find_first_not_of(space));
  s.erase(s.find_last_not_of(space) + 1);
  return s;
}

// Written beside the file, then renamed, so a reader never sees half of it.
void write_file(const std::string& path, const std::string& text) {
  // Only the last folder is created, owner-only; if it already exists mkdir fails and the existing
  // folder is used as is.
  std::string dir = path.substr(0, path.rfind('/'));
  ::mkdir(dir.c_str(), 0700);
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    // On a failed write the rename is skipped, so the previous file stays in place.
    if (!f) return;
  }
  std::rename(tmp.c_str(), path.c_str());
}

void sleep_for(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

// The server we started last, as recorded in the pid file.
struct Started {
  // The start time paired with the pid tells the spawned process apart from a later one that
  // reuses the same pid.
  pid_t pid = 0;
  uint64_t start_time = 0;
  std::string path;
};

std::optional<Started> read_started(const std::string& pid_path) {
  std::istringstream in(read_file(pid_path));
  Started s;
  // The file holds "pid start_time" then a newline and the executable path, as start_unlocked
  // writes it; a missing, malformed or non-positive pid, or an empty path, gives nullopt.
  if (!(in >> s.pid >> s.start_time) || s.pid <= 0) return std::nullopt;
  // Skips the single separator after the start time so getline reads the whole path line, spaces
  // included.
  in.ignore(1);
  std::getline(in, s.path);
  if (s.path.empty()) return std::nullopt;
  return s;
}

// Still the very process we started: same id and start time, running our executable
// (directly, or as the script an interpreter runs).
bool still_ours(const Started& s) {
  if (os::start_time_of(s.pid) != s.start_time) return false;
  auto args = os::command_line_of(s.pid);
  // The first two arguments are checked because a script run by an interpreter has the interpreter
  // in args[0] and the script in args[1].
  for (size_t i = 0; i < args.size() && i < 2; ++i) {
    if (args[i] == s.path) return true;
  }
  char target[4096];
  // readlink does not add a terminator, so the string is built from the returned length n; a
  // failure or a different image gives false.
  ssize_t n = ::readlink(("/proc/" + std::to_string(s.pid) + "/exe").c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<size_t>(n)) == s.path;
}

}  // namespace

Config config_from_environment(std::vector<std::string> origins, const std::string& data_dir) {
  Config c;
  c.origins = std::move(origins);
  // USERPROFILE is read first, so it wins when both it and HOME are set.
  c.home = env("USERPROFILE");
  if (c.home.empty()) c.home = env("HOME");
  c.path_env = env("PATH");
  if (!data_dir.empty()) c.install_dir = data_dir + "/ollama";
  c.download_url = release_url();
  c.base_url = server_url_from_environment();
  return c;
}

std::string server_url_from_environment() {
  // The server and its command-line tool both read OLLAMA_HOST; honour it when it stays on
  // this machine's loopback, never elsewhere.
  std::string host = env("OLLAMA_HOST");
  if (host.rfind("http://", 0) == 0) host = host.substr(7);
  if (host.rfind("127.0.0.1:", 0) == 0 && host.size() > 10 &&
      host.find_first_not_of("0123456789", 10) == std::string::npos) {
    return "http://" + host;
  }
  // A default-constructed Config holds the default address.
  return Config().base_url;
}

std::optional<std::string> locate(const Config& config) {
  std::vector<std::string> candidates;
  std::stringstream path(config.path_env);
  std::string dir;
  // PATH order is kept, so an executable in PATH wins over the app's own copy, which wins over the
  // system folders.
  while (std::getline(path, dir, ':')) {
    // A relative entry would make the answer depend on the current folder.
    if (!dir.empty() && dir[0] == '/') candidates.push_back(dir + "/ollama");
  }
  if (!config.install_dir.empty()) candidates.push_back(config.install_dir + "/bin/ollama");
  for (const auto& d : config.system_dirs) candidates.push_back(d + "/ollama");
  for (const auto& c : candidates) {
    if (is_executable_file(c)) return c;
  }
  return std::nullopt;
}

std::string listen_address(const std::string& base_url) {
  std::string s = base_url;
  if (s.rfind("http://", 0) == 0) s = s.substr(7);
  if (size_t slash = s.find('/'); slash != std::string::npos) s.resize(slash);
  return s;
}

std::optional<std::string> LocalServer::probe() const {
  try {
    web_client::Request r;
    r.url = config_.base_url + "/api/version";
    r.allow_private = true;
    r.timeout = kProbeTimeout;
    r.max_body = 64 * 1024;
    auto response = web_client::get(r);
    // Parsing without exceptions makes a malformed body fail the is_object test below instead of
    // throwing.
    auto json = Json::parse(response.body, nullptr, false);
    if (json.is_object() && json.contains("version") && json["version"].is_string()) {
      return json["version"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool LocalServer::origin_accepted() const {
  try {
    web_client::Request r;
    r.url = config_.base_url + "/api/version";
    r.allow_private = true;
    r.timeout = kProbeTimeout;
    r.max_body = 64 * 1024;
    // With no origins configured there is nothing to send, so the origin counts as refused.
    if (config_.origins.empty()) return false;
    r.headers.push_back("Origin: " + config_.origins.front());
    auto response = web_client::get(r);
    return response.status >= 200 && response.status <= 299;
  } catch (const std::exception&) {
    return false;
  }
}

std::string LocalServer::marker_path() const {
  // Both files live under the home folder; without a home both paths are empty and the marker and
  // pid steps are skipped.
  return config_.home.empty() ? std::string() : config_.home + "/.skerrow/ollama-server";
}

std::string LocalServer::pid_path() const {
  return config_.home.empty() ? std::string() : config_.home + "/.skerrow/ollama-server.pid";
}

bool LocalServer::marker_present() const {
  std::string path = marker_path();
  // The marker is written only after a start whose origin check passed; whitespace around the
  // stored text is ignored.
  return !path.empty() && trimmed(read_file(path)) == kMarkerText;
}

Json LocalServer::status() {
  auto version = probe();
  auto path = locate(config_);
  Json out = Json::object();
  // A server that answers counts as installed even when locate finds no executable, for instance
  // one running from a folder locate does not search.
  out["installed"] = path.has_value() || version.has_value();
  out["running"] = version.has_value();
  out["version"] = version ? Json(*version) : Json(nullptr);
  out["path"] = path ? Json(utf8::lossy(*path)) : Json(nullptr);
  out["canAutoInstall"] = true;
  // Where an automatic installation puts the server, so the page can say so before it starts.
  out["installDir"] = config_.install_dir.empty() ? Json(nullptr) : Json(utf8::lossy(config_.install_dir));
  return out;
}

std::optional<std::string> LocalServer::wait_for_answer(std::chrono::milliseconds limit,
                                                        const std::function<bool()>& alive) const {
  // The limit is measured on the configurable clock, while the pauses between probes still sleep
  // for real.
  auto start = config_.answer_clock();
  while (config_.answer_clock() - start < limit) {
    if (auto v = probe()) return v;
    // A spawned child that has died ends the wait early instead of running out the limit; with no
    // alive function only the limit ends it.
    if (alive && !alive()) return std::nullopt;
    sleep_for(config_.probe_interval);
  }
  return std::nullopt;
}

// Stops the server this host started last, and only that one. True when it was running.
bool LocalServer::stop_ours() {
  std::string pid_file = pid_path();
  if (pid_file.empty()) return false;
  auto started = read_started(pid_file);
  // A pid file whose process has exited, or whose pid now runs something else, leads to nothing
  // being signalled.
  if (!started || !still_ours(*started)) return false;
  os::signal_if_same(started->pid, started->start_time, SIGTERM);
  auto begin = std::chrono::steady_clock::now();
  // Waits up to stop_limit for the start time to stop matching, which happens once the process is
  // gone or its pid reused.
  while (std::chrono::steady_clock::now() - begin < config_.stop_limit) {
    if (os::start_time_of(started->pid) != started->start_time) break;
    sleep_for(std::chrono::milliseconds(100));
  }
  // The kill is sent after every wait, whether or not the process left, with the same pid and
  // start-time pair as the first signal.
  os::signal_if_same(started->pid, started->start_time, SIGKILL);
  // Removing the pid file keeps a later call from trying to stop the same process again.
  std::remove(pid_file.c_str());
  return true;
}

std::string LocalServer::start_unlocked(bool check_marker) {
  bool accepted = origin_accepted();
  // A server that already accepts our origin is reused; with check_marker it must also have the
  // marker from an earlier verified start.
  if (accepted && (!check_marker || marker_present())) {
    if (auto v = probe()) return *v;
  }
  auto exe = locate(config_);
  if (!exe) throw CommandError("Ollama n'est pas installé.");
  auto pid_file = pid_path();
  auto started = pid_file.empty() ? std::nullopt : read_started(pid_file);
  bool ours = started && still_ours(*started);
  if (!ours) {
    // A server we did not start belongs to the user or the system: never stopped from here.
    if (auto v = probe()) {
      if (accepted) return *v;
      throw CommandError("Ollama est déjà lancé mais refuse les requêtes de Skerrow : ajoutez " +
                         config_.origins.at(0) + " à la variable OLLAMA_ORIGINS du serveur, puis relancez-le.");
    }
  }
  std::string failure = "Ollama ne répond pas après le démarrage.";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each attempt first stops the server this host spawned before, the previous attempt's child
    // included, then waits up to stop_limit for the address to fall silent.
    if (stop_ours()) {
      auto begin = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - begin < config_.stop_limit && probe())
        sleep_for(std::chrono::milliseconds(250));
    }
    sleep_for(config_.pause_before_spawn);
    std::map<std::string, std::string> overrides;
    std::string origins;
    for (const auto& o : config_.origins) origins += (origins.empty() ? "" : ",") + o;
    overrides["OLLAMA_ORIGINS"] = origins;
    // The child listens on the same host and port that probe and origin_accepted use.
    overrides["OLLAMA_HOST"] = listen_address(config_.base_url);
    auto environment = os::merged_environment(overrides);
    // An inherited value, even an empty one, is the user's choice.
    if (!std::getenv("OLLAMA_CONTEXT_LENGTH")) environment["OLLAMA_CONTEXT_LENGTH"] = "16384";
    os::SpawnOptions options;
    options.argv = {*exe, "serve"};
    options.env = std::move(environment);
    options.in = options.out = options.err = os::Stdio::Null;
    os::Detached child;
    try {
      child = os::spawn_detached(options);
    } catch (const os::OsError& e) {
      throw CommandError(std::string("Impossible de lancer Ollama : ") + e.what());
    }
    if (!pid_file.empty()) {
      // Written before waiting, in the format read_started expects, so a child that never answers
      // can still be stopped by the next attempt.
      write_file(pid_file, std::to_string(child.pid) + " " + std::to_string(child.start_time) + "\n" + *exe + "\n");
    }
    auto version = wait_for_answer(config_.answer_limit, [&] { return child.alive(); });
    // No answer within answer_limit: the next attempt stops this child and spawns again.
    if (!version) continue;
    if (!child.alive()) {
      // An answer while our child is dead came from some other process listening on the same
      // address.
      failure = "Un autre serveur Ollama répond à sa place sur " + listen_address(config_.base_url) + ".";
      continue;
    }
    if (!origin_accepted()) {
      failure = "Ollama refuse les requêtes de Skerrow après le démarrage.";
      continue;
    }
    // The marker lets a later start with check_marker reuse this server without spawning another.
    if (!marker_path().empty()) write_file(marker_path(), kMarkerText);
    return *version;
  }
  // After every attempt has failed, the error holds the last recorded reason.
  throw CommandError(failure);
}

Outcome LocalServer::exclusive(const std::function<std::string()>& body) {
  std::unique_lock lock(mu_);
  // A call arriving while another runs does not run its own body: it copies the shared future,
  // drops the lock and blocks for the first call's outcome, even when one is a start and the other
  // an install.
  if (running_.valid()) {
    auto shared = running_;
    lock.unlock();
    return shared.get();
  }
  std::promise<Outcome> promise;
  // The future is published before the body runs, so every call arriving during the body finds it.
  running_ = promise.get_future().share();
  lock.unlock();
  Outcome outcome;
  try {
    // An exception becomes a failure outcome, so waiting callers receive its message as well.
    outcome = Outcome::success(body());
  } catch (const std::exception& e) {
    outcome = Outcome::failure(e.what());
  }
  lock.lock();
  // The slot is cleared before the promise is fulfilled, so a call after this point runs a fresh
  // body instead of taking this outcome.
  running_ = {};
  lock.unlock();
  promise.set_value(outcome);
  return outcome;
}

std::string LocalServer::start(bool check_marker) {
  Outcome o = exclusive([&] { return start_unlocked(check_marker); });
  if (!o.ok) throw CommandError(o.error);
  return o.value.get<std::string>();
}

std::string LocalServer::install() {
  Outcome o = exclusive([&] { return install_unlocked(); });
  if (!o.ok) throw CommandError(o.error);
  return o.value.get<std::string>();
}

void LocalServer::emit(const std::string& phase, uint64_t received, uint64_t total, const Json& message) {
  // Without an event sink, progress events are dropped.
  if (!events_) return;
  events_->emit("ollama-install",
                Json{{"phase", phase}, {"received", received}, {"total", total}, {"message", message}});
}

std::shared_ptr<LocalServer> register_commands(HostServices& host, Config config) {
  auto server = std::make_shared<LocalServer>(std::move(config), &host.events);
  host.registry.add("ollama_status", Lane::Async, [server](const Args&) { return server->status(); });
  // The page's start skips the marker check, so a server that accepts the origin is reused whoever
  // started it.
  host.registry.add("ollama_start", Lane::Async, [server](const Args&) { return Json(server->start(false)); });
  host.registry.add("ollama_install", Lane::Async, [server](const Args&) { return Json(server->install()); });
  return server;
}

void register_commands(HostServices& host) {
  Config config = config_from_environment(host.page_origins, host.data_dir);
  if (!host.local_release_url.empty()) {
    config.download_url = host.local_release_url;
    config.ca_file = host.local_release_ca;
  }
  // The background start only runs when an executable is found at registration; an answering
  // server alone does not trigger it.
  bool found = locate(config).has_value();
  auto server = register_commands(host, std::move(config));
  if (host.check_local_server && found) {
    // Brings up a server left from an older start, or not started by us yet; the outcome
    // only matters to later commands.
    host.runtime.spawn([server] {
      try {
        server->start(true);
      } catch (const std::exception&) {
      }
    });
  }
}

}  // namespace ollama_commands
