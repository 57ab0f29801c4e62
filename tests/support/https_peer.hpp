#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "python_server.hpp"
#include "temp_dir.hpp"

// https_file_server.py over a folder of its own, with a certificate made for 127.0.0.1
// that the client trusts through root / "cert.pem". `ready` is false without openssl.
struct HttpsPeer {
  TempDir root;
  std::unique_ptr<PythonServer> server;
  bool ready = false;
  HttpsPeer() {
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        root / "key.pem" + " -out " + root / "cert.pem" + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("HTTPS_TEST_DIR", root.path().c_str(), 1);
    server = std::make_unique<PythonServer>("https_file_server.py");
    ::unsetenv("HTTPS_TEST_DIR");
    ready = server->port() != 0;
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server->port()) + path;
  }
};
