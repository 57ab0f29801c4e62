/*
 * Runs a loopback HTTP proxy whose acceptor thread hands each client to a detached thread running
 * State::serve. serve reads the request head, resolves the target name, and answers 403 when the
 * RefusedAddress callback rejects any resolved address. Otherwise it connects to one of those same
 * addresses and relays bytes both ways. One pipe is the stop signal in every poll: the destructor
 * writes a byte that is never read, so the acceptor, head reads, connects and relays all see it
 * and return. State is shared-owned, so its descriptors stay open until the last connection thread
 * ends.
 */
#include "os/filter_proxy.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "os/threads.hpp"

namespace filter_proxy {
namespace {

// Head size limit, checked before each further read of up to 4096 bytes.
constexpr size_t kMaxHead = 64 * 1024;
// Per address tried, so a name with several addresses may take this long for each one.
constexpr int kConnectTimeoutMs = 10000;
// Applies to each wait for more head bytes and starts over after every read.
constexpr int kHeadTimeoutMs = 30000;

// Owns one descriptor and closes it at scope exit; not copyable, so no descriptor is closed twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. Returns false on error or on a zero-byte send.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Bodiless status reply that closes the connection; a failed send is ignored because every caller
// returns right after.
void answer(int fd, const char* status) {
  std::string reply = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all(fd, reply.data(), reply.size());
}

// Splits "host:port" ("[v6]:port" too), with `fallback` when the port is missing.
bool split_authority(const std::string& authority, std::string& host, std::string& port, const char* fallback) {
  if (authority.empty()) return false;
  // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080"; "[::1]" alone gets the fallback
  // port.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    port = close + 1 < authority.size() && authority[close + 1] == ':' ? authority.substr(close + 2) : fallback;
  } else {
    // Otherwise the last colon splits: "example.com:8443" gives port "8443". With no colon,
    // substr(0, npos) keeps the whole text as the host and the fallback applies.
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? fallback : authority.substr(colon + 1);
  }
  // An empty host or port, as in "host:", fails the split.
  return !host.empty() && !port.empty();
}

// Non-blocking connect with a time limit, so a black-holed address cannot hold a thread.
int connect_to(const addrinfo* a, int wake_fd) {
  // Non-blocking, so connect returns EINPROGRESS at once and poll bounds the wait.
  int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  // The wake pipe in the same poll ends the wait early when the proxy stops; the POLLOUT test
  // below then fails.
  pollfd p[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
  int err = 0;
  socklen_t len = sizeof err;
  // Writable alone does not mean connected: SO_ERROR holds the outcome of the attempt, non-zero
  // when it was refused or failed.
  if (poll(p, 2, kConnectTimeoutMs) <= 0 || !(p[0].revents & POLLOUT) ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close(fd);
    return -1;
  }
  // Back to blocking, so send_all and recv in relay wait instead of failing with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies bytes both ways until both sides are done or the proxy stops.
void relay(int a, int b, int wake_fd) {
  // A flag turns false once its side reports end of data; after that, that side is polled for no
  // events.
  bool a_open = true, b_open = true;
  char buf[16384];
  while (a_open || b_open) {
    pollfd p[3] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0},
                   {b, static_cast<short>(b_open ? POLLIN : 0), 0},
                   {wake_fd, POLLIN, 0}};
    // No timeout: only data, hangup, error or the wake pipe ends the wait.
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop byte seen: the caller's Fd objects then close both sockets.
    if (p[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      int from = side == 0 ? a : b, to = side == 0 ? b : a;
      bool& open = side == 0 ? a_open : b_open;
      // POLLHUP and POLLERR lead to a recv too, so the end (0) or the error (<0) is seen.
      if (!open || !(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // End of data on one side is passed on as a half-close, and the other direction keeps
      // running. For example, a client that has finished sending still gets the reply.
      if (n <= 0) {
        open = false;
        shutdown(to, SHUT_WR);
        if (n < 0) return;
        continue;
      }
      if (!send_all(to, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

// Everything the acceptor and connection threads share. Its destructor closes the listening socket
// and both pipe ends once the last owner is gone.
struct Proxy::State {
  RefusedAddress refused;
  int listen_fd = -1;
  // wake[0] is polled everywhere; wake[1] receives the single stop byte.
  int wake[2] = {-1, -1};
  int port = 0;
  // Guards refused_hosts only: connection threads append to it while refused_hosts() copies it.
  mutable std::mutex mu;
  std::vector<std::string> refused_hosts;
  std::thread acceptor;

  ~State() {
    if (listen_fd >= 0) close(listen_fd);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }
  void serve(int client_fd);
};

// Handles one client to the end on its own thread; every early return closes the client through
// Fd.
void Proxy::State::serve(int client_fd) {
  Fd client(client_fd);
  // The request head.
  std::string head;
  char buf[4096];
  size_t end = std::string::npos;
  // Reads until the blank line that ends the head; bytes past it may arrive in the same recv.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHead) return answer(client.fd, "431 Request Header Fields Too Large");
    pollfd p[2] = {{client.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // A timeout, a poll error or the stop byte drops the client without an answer; so does a recv
    // that returns 0 or less.
    if (poll(p, 2, kHeadTimeoutMs) <= 0 || p[1].revents) return;
    ssize_t n = recv(client.fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // Bytes past the head: the start of a body or, for CONNECT, the first tunneled bytes. They go
  // upstream before the relay starts.
  std::string rest = head.substr(end + 4);
  // This way every header line, e.g. "Host: a\r\n", ends in CRLF for the header loop below.
  head.resize(end + 2);  // keep the last header's CRLF

  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The first and last spaces split the request line. "GET /" has only one space, so sp1 == sp2
  // and it gets 400.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return answer(client.fd, "400 Bad Request");
  std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
              version = line.substr(sp2 + 1);

  bool tunnel = method == "CONNECT";
  std::string host, port, path;
  if (tunnel) {
    if (!split_authority(target, host, port, "443")) return answer(client.fd, "400 Bad Request");
  } else {
    // Plain HTTP comes in absolute form: http://authority/path.
    if (strncasecmp(target.c_str(), "http://", 7) != 0) return answer(client.fd, "400 Bad Request");
    size_t slash = target.find('/', 7);
    std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    path = slash == std::string::npos ? "/" : target.substr(slash);
    if (!split_authority(authority, host, port, "80")) return answer(client.fd, "400 Bad Request");
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Every address of the name is checked before any connect is tried.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return answer(client.fd, "502 Bad Gateway");
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  // One refused address refuses the whole name, so a name mixing public and local addresses is
  // never reached. The name is recorded once per refused request, so it can repeat.
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (refused(a->ai_addr)) {
      std::lock_guard lock(mu);
      refused_hosts.push_back(host);
      return answer(client.fd, "403 Forbidden");
    }
  }
  int upstream_fd = -1;
  // Connects only to addresses from this same lookup, in the order returned, and stops at the
  // first success; no second resolution takes place.
  for (addrinfo* a = found; a && upstream_fd < 0; a = a->ai_next) upstream_fd = connect_to(a, wake[0]);
  if (upstream_fd < 0) return answer(client.fd, "502 Bad Gateway");
  Fd upstream(upstream_fd);

  if (tunnel) {
    const char ok[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
    if (!send_all(client.fd, ok, sizeof ok - 1)) return;
  } else {
    // Origin form, and one request per connection: a reused connection could otherwise
    // carry the next request, meant for another host, to this one.
    std::string out = method + " " + path + " " + version + "\r\n";
    // Header lines follow the request line; the resize above guarantees each one ends in CRLF.
    size_t pos = line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      std::string header = head.substr(pos, next - pos);
      pos = next + 2;
      std::string name = header.substr(0, header.find(':'));
      // Connection-related and proxy-credential headers are dropped; the Connection header is
      // replaced by the one added below.
      if (strcasecmp(name.c_str(), "proxy-connection") == 0 || strcasecmp(name.c_str(), "connection") == 0 ||
          strcasecmp(name.c_str(), "proxy-authorization") == 0 || strcasecmp(name.c_str(), "keep-alive") == 0) {
        continue;
      }
      out += header + "\r\n";
    }
    // Makes upstream end its response by closing, which matches one request per client connection.
    out += "Connection: close\r\n\r\n";
    if (!send_all(upstream.fd, out.data(), out.size())) return;
  }
  // On a failed write here, or a failed tunnel reply above, both sockets close on return.
  if (!rest.empty() && !send_all(upstream.fd, rest.data(), rest.size())) return;
  relay(client.fd, upstream.fd, wake[0]);
}

// Order matters: wake pipe, then listening socket, then the acceptor, which polls both.
Proxy::Proxy(RefusedAddress refused) : state_(std::make_shared<State>()) {
  state_->refused = std::move(refused);
  if (pipe2(state_->wake, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  // Non-blocking: the stop byte is written once and never read, so every poll sees it.
  fcntl(state_->wake[1], F_SETFL, O_NONBLOCK);
  // Port 0 in the value-initialised address lets the kernel pick a free loopback port; getsockname
  // reads it back.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is copied before close, which may overwrite it.
    std::string error = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error(error);
  }
  state_->listen_fd = fd;
  state_->port = ntohs(addr.sin_port);
  // Connection threads are detached and keep the state alive: one stuck in a name lookup
  // must not hold up the caller once the proxy is stopped.
  State* s = state_.get();
  // The acceptor keeps a raw pointer, which stays valid because the destructor joins it while
  // state_ still lives. Connection threads get shared ownership from weak.lock().
  std::weak_ptr<State> weak = state_;
  s->acceptor = threads::start("accueil du proxy de filtrage", [s, weak] {
    while (true) {
      pollfd p[2] = {{s->listen_fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      // A failed accept is skipped and the loop polls again.
      int client = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      threads::start_detached("connexion du proxy de filtrage", [self = weak.lock(), client] { self->serve(client); });
    }
  });
}

// Only the acceptor is joined. Detached connection threads see the stop byte in their own polls
// and end, keeping State alive until then.
Proxy::~Proxy() {
  char byte = 1;
  ssize_t ignored = write(state_->wake[1], &byte, 1);  // every poll wakes up and leaves
  (void)ignored;
  state_->acceptor.join();
}

// Set once in the constructor, so it is read without the lock.
int Proxy::port() const {
  return state_->port;
}

// Returns a copy taken under the lock.
std::vector<std::string> Proxy::refused_hosts() const {
  std::lock_guard lock(state_->mu);
  return state_->refused_hosts;
}

}  // namespace filter_proxy
