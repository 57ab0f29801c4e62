/*
 * Sets TCP keep-alive on every handle (first probe after 30 s idle, then every 15 s) and, only
 * when a stall is given, libcurl's low-speed cut.
 */
#include "os/curl_options.hpp"

namespace curl_options {

void apply(CURL* curl, const std::optional<Stall>& stall) {
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 15L);
  if (!stall) return;
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall->bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall->window.count()));
}

}  // namespace curl_options
