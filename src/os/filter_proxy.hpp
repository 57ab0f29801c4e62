#pragma once
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A forwarding HTTP proxy on 127.0.0.1 that refuses to connect to some addresses. The
// headless browser goes through it so that neither the page, nor a redirect, nor anything
// the page loads reaches this machine or its local network: each target name is resolved
// here, refused when any of its addresses is refused, and connected to by the address
// that was checked.
namespace filter_proxy {

using RefusedAddress = std::function<bool(const sockaddr*)>;

class Proxy {
 public:
  // Listens at once; throws std::runtime_error with the system's text when it cannot.
  explicit Proxy(RefusedAddress refused);
  // Closes every connection and waits for its threads.
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  int port() const;
  // The host names refused so far.
  std::vector<std::string> refused_hosts() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace filter_proxy
