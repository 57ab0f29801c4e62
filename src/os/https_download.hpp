#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "os/curl_options.hpp"

// Downloads over HTTPS only (redirects too), the server's certificate always checked.
// Failures are thrown as Failed with a French text that can be shown as it is.
namespace https_download {

struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Request {
  std::string url;
  std::string ca_file;     // extra trusted certificates (tests); "" for the system's
  uint64_t max_bytes = 0;  // 0: no limit
  // A download may take as long as it needs while it keeps moving; a request that must end
  // sets a total limit as well (0: none).
  curl_options::Stall stall = curl_options::kDownloadStall;
  std::chrono::milliseconds total_timeout{0};
  // Called with (received, total) once the answer's head is in (received 0, total 0 when
  // the size is unknown), now and then while the body comes, and once at the end with
  // both equal to the size received.
  std::function<void(uint64_t, uint64_t)> progress;
};

// The body of a 2xx answer into the file `path` (created or truncated).
void to_file(const Request& request, const std::string& path);
// The body of a 2xx answer, at most max_bytes.
std::string to_string(const Request& request);

}  // namespace https_download
