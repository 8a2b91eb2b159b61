#pragma once

#include <chrono>
#include <cstddef>

namespace web::poco {

/// What the web server grants a client before a worker serves it.
struct ConnectionLimits {
  /// What a REST request may carry; a longer body is not waited for.
  std::size_t maximumBodySize = 1024 * 1024;
  /// From the connection to the last byte of the request's head, the TLS handshake included; the body, once the head
  /// has come, has as long again.
  std::chrono::milliseconds requestDeadline = std::chrono::seconds(5);
  /// Connections whose request is still coming; past that, the oldest of them is closed.
  std::size_t maximumPending = 1024;
};

}  // namespace web::poco
