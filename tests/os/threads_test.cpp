/*
 * Checks that threads::start runs a body on its own thread. An exception escaping the body,
 * whether a standard type or not, is written to stderr with the thread's name, and the process
 * goes on. A filter_proxy connection whose address check throws is closed without a reply.
 */
#include "os/threads.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "os/filter_proxy.hpp"

namespace {

TEST(Threads, WhatABodyThrowsIsLoggedAndTheProcessGoesOn) {
  testing::internal::CaptureStderr();
  threads::start("essai", [] { throw std::runtime_error("panne du fil"); }).join();
  threads::start("essai inconnu", [] { throw 42; }).join();
  bool ran = false;
  threads::start("essai sans erreur", [&] { ran = true; }).join();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  // The log line carries the thread name in parentheses and then the message. A thread that ends
  // normally leaves no trace.
  EXPECT_NE(log.find("(essai) : panne du fil"), std::string::npos) << log;
  EXPECT_NE(log.find("erreur inconnue non rattrapée (essai inconnu)"), std::string::npos) << log;
  EXPECT_EQ(log.find("essai sans erreur"), std::string::npos) << log;
}

// A connection thread of the filter proxy that throws (here from the address check it is
// given) ends that connection only, not the app.
TEST(Threads, FilterProxyConnectionThatThrowsClosesOnlyItsConnection) {
  filter_proxy::Proxy proxy([](const sockaddr*) -> bool { throw std::runtime_error("vérification impossible"); });
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(proxy.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string request = "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buf[64];
  // recv returning 0 means the peer closed without sending a byte, so no HTTP answer was written.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without an answer
  ::close(fd);
}

}  // namespace
