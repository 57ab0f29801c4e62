// Time from ollama_start to the first chat answer, with the stand-in server (e2e/peers/ollama)
// found on PATH and started by the host as it would start the real one.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/ollama.hpp"
#include "os/process.hpp"

namespace {

// Binds a loopback socket to port 0 so the kernel picks an unused port, then reads that number
// back; the socket is closed before returning, so the port is free at that moment but not held for
// the server.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Holds the moment the first complete line of the streamed chat answer came in; seen keeps later
// chunks from moving it.
struct FirstLine {
  std::chrono::steady_clock::time_point at;
  bool seen = false;
};

// libcurl write callback: data holds size*count bytes with no terminating NUL; returning anything
// less than that count would make curl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* f = static_cast<FirstLine*>(user);
  if (!f->seen && std::string(data, size * count).find('\n') != std::string::npos) {
    f->seen = true;
    f->at = std::chrono::steady_clock::now();
  }
  return size * count;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // __FILE__ is the source path at build time, so the peer is found relative to the source tree,
  // and canonical throws if it is not there.
  std::string peer = fs::canonical(fs::path(__FILE__).parent_path() / "../e2e/peers/ollama").string();
  std::vector<double> start_ms, answer_ms;
  for (int run = 0; run < 5; ++run) {
    // Process id and run number in the name keep the runs, and any benches running at the same
    // time, in separate folders.
    fs::path dir =
        fs::temp_directory_path() / ("skerrow-bench-ollama-" + std::to_string(getpid()) + "-" + std::to_string(run));
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    // The symlink is named ollama in a bin folder that becomes path_env, so the start finds this
    // program under the usual name.
    fs::create_symlink(peer, dir / "bin/ollama");
    ollama_commands::Config c;
    c.base_url = "http://127.0.0.1:" + std::to_string(free_port());
    c.home = (dir / "home").string();
    c.path_env = (dir / "bin").string();
    c.system_dirs = {};
    c.pause_before_spawn = std::chrono::milliseconds(0);
    c.probe_interval = std::chrono::milliseconds(50);
    ::setenv("FAKE_OLLAMA_MODELS", "tiny:1b", 1);
    ollama_commands::LocalServer server(c, nullptr);
    auto begin = std::chrono::steady_clock::now();
    // started minus begin is how long start(false) blocks, and the answer time is also measured
    // from begin, so it includes the start.
    server.start(false);
    auto started = std::chrono::steady_clock::now();
    CURL* curl = curl_easy_init();
    std::string url = c.base_url + "/api/chat";
    // stream true makes the answer arrive as successive lines, which on_body uses to time the
    // first one.
    std::string body = R"({"model":"tiny:1b","stream":true,"messages":[{"role":"user","content":"Bonjour"}]})";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    FirstLine first;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &first);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    start_ms.push_back(std::chrono::duration<double, std::milli>(started - begin).count());
    answer_ms.push_back(std::chrono::duration<double, std::milli>(first.at - begin).count());
    // The server is detached: end the one this run started.
    std::istringstream pid_file([&] {
      // Read once the request is over; a missing file leaves the text empty, so the parse below
      // fails.
      std::ifstream f(dir / "home/.skerrow/ollama-server.pid");
      std::stringstream s;
      s << f.rdbuf();
      return s.str();
    }());
    pid_t pid = 0;
    uint64_t start_time = 0;
    // Nothing is signalled unless both the pid and the start time parse; both go to
    // signal_if_same.
    if (pid_file >> pid >> start_time) os::signal_if_same(pid, start_time, SIGKILL);
    fs::remove_all(dir);
  }
  // With 5 sorted runs, index 2 is the median and index 4 the maximum; a different run count needs
  // different indexes.
  std::sort(start_ms.begin(), start_ms.end());
  std::sort(answer_ms.begin(), answer_ms.end());
  std::printf("ollama_start to answering (stand-in server, 5 runs): median %.0f ms, max %.0f ms\n", start_ms[2],
              start_ms[4]);
  std::printf("ollama_start to first chat line: median %.0f ms, max %.0f ms\n", answer_ms[2], answer_ms[4]);
  return 0;
}
