#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web::ws {

/// The status codes of a close frame, as RFC 6455 numbers them.
enum class ECloseCode : std::uint16_t {
  kNormal = 1000,
  kProtocolError = 1002,
  kUnsupportedData = 1003,
  kInvalidPayload = 1007,
  kPolicyViolation = 1008,
  kMessageTooBig = 1009,
};

/// The opcodes of RFC 6455's frames.
enum EOpcode : unsigned { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

/// The most that a control frame carries.
constexpr std::size_t kLongestControlPayload = 125;

/// What a client sent that ends its connection, with the code that its close frame is to carry.
class CCloseFailure : public std::runtime_error {
public:
  CCloseFailure(ECloseCode code, const std::string& reason) : std::runtime_error(reason), m_code(code) {}

  ECloseCode code() const { return m_code; }

private:
  ECloseCode m_code;
};

/// A whole message of a client: a text with its fragments joined, or a control frame.
struct CClientMessage {
  enum class EKind { kText, kPing, kPong, kClose };

  EKind kind;
  std::string payload;  // unmasked
};

/// Cuts what a client sends into messages, unmasked, and checks it as RFC 6455 asks of a server: every frame masked, no
/// reserved bit, no extension, control frames short and whole, text in UTF-8. Binary data is not understood. A frame
/// that announces more than a message may hold is refused from its header on, and so is a message's fragment past
/// `kMostFragments`, so that the reader holds no more than one message and the bytes last appended, and reads each
/// byte once. Not for several threads.
class CMessageReader {
public:
  static constexpr std::size_t kMostFragments = 64;

  explicit CMessageReader(std::size_t longestMessage) : m_longestMessage(longestMessage) {}

  void append(std::string_view bytes);

  /// Nothing until the bytes of a whole message have come. Throws CCloseFailure, after which it must not be used.
  std::optional<CClientMessage> next();

  /// True between the first byte of a frame and the end of its message.
  bool isInsideMessage() const { return m_bytes.size() > m_read || m_text.has_value(); }

private:
  const std::size_t m_longestMessage;
  std::string m_bytes;  // from m_read on, from the first frame not yet read
  std::size_t m_read = 0;
  std::optional<std::string> m_text;  // of a fragmented message whose last frame is yet to come
  std::size_t m_fragments = 0;        // of m_text
};

/// A frame as the server puts it on the wire: final and unmasked.
std::string serverFrame(EOpcode opcode, std::string_view payload);

}  // namespace web::ws
