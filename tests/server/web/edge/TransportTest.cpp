#include <cerrno>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "server/web/edge/Transport.h"

namespace web::edge {
namespace {

// A socket that would block makes a read wait to read and a write wait to write, however TLS words it.
TEST(Transport, WaitsForWhatTheCallNeedsWhenTheSocketWouldBlock) {
  struct Case {
    int tlsError;
    int result;
    int error;
    EIo blocked;
    EIo expected;
  };
  const Case cases[] = {
      {SSL_ERROR_SYSCALL, -1, EAGAIN, EIo::kWantsWrite, EIo::kWantsWrite},
      {SSL_ERROR_SYSCALL, -1, EINTR, EIo::kWantsWrite, EIo::kWantsWrite},
      {SSL_ERROR_SYSCALL, -1, EAGAIN, EIo::kWantsRead, EIo::kWantsRead},
      {SSL_ERROR_SYSCALL, -1, ECONNRESET, EIo::kWantsWrite, EIo::kFailed},
      {SSL_ERROR_SYSCALL, 0, EAGAIN, EIo::kWantsRead, EIo::kEnd},
      {SSL_ERROR_WANT_READ, -1, 0, EIo::kWantsWrite, EIo::kWantsRead},
      {SSL_ERROR_WANT_WRITE, -1, 0, EIo::kWantsRead, EIo::kWantsWrite},
      {SSL_ERROR_ZERO_RETURN, 0, 0, EIo::kWantsRead, EIo::kEnd},
      {SSL_ERROR_SSL, -1, 0, EIo::kWantsRead, EIo::kFailed},
  };
  for (const auto& each : cases)
    EXPECT_EQ(tlsOutcome(each.tlsError, each.result, each.error, each.blocked), each.expected)
        << each.tlsError << " " << each.result << " " << each.error;
}

}  // namespace
}  // namespace web::edge
