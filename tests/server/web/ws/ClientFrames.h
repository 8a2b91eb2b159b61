#pragma once

#include <string>
#include <string_view>

namespace web::test {

/// A frame as a client puts it on the wire: the first byte holds the final flag and the opcode. The payload is masked
/// unless the client is not to do so.
inline std::string clientFrame(unsigned first, std::string_view payload, bool masked = true) {
  constexpr std::string_view kMask = "\x11\x22\x33\x44";
  std::string bytes(1, static_cast<char>(first));
  const unsigned maskBit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    bytes += static_cast<char>(maskBit | payload.size());
  } else {
    bytes += static_cast<char>(maskBit | 126);
    bytes += static_cast<char>(payload.size() >> 8);
    bytes += static_cast<char>(payload.size() & 0xFF);
  }
  if (!masked)
    return bytes.append(payload);

  bytes += kMask;
  for (std::size_t index = 0; index < payload.size(); ++index)
    bytes += static_cast<char>(payload[index] ^ kMask[index % kMask.size()]);
  return bytes;
}

inline std::string textFrame(std::string_view text) {
  return clientFrame(0x81, text);
}

/// With the status code's two bytes, then the reason.
inline std::string closeFrame(unsigned code, std::string_view reason = {}) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return clientFrame(0x88, payload.append(reason));
}

}  // namespace web::test
