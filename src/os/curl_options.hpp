#pragma once
#include <curl/curl.h>

#include <chrono>
#include <optional>

// What every libcurl transfer of the host shares: TCP keep-alive, so that a peer that is
// gone without closing the connection is noticed, and a stall limit for transfers that may
// take their time but must keep moving.
namespace curl_options {

// A transfer slower than `bytes_per_second` for a whole `window` is cut (libcurl counts
// whole seconds). Waiting for the answer's head counts as not moving.
struct Stall {
  long bytes_per_second = 1024;
  std::chrono::seconds window{30};
};

inline constexpr Stall kDownloadStall{};

// Keep-alive always; the stall limit when one is given.
void apply(CURL* curl, const std::optional<Stall>& stall);

}  // namespace curl_options
