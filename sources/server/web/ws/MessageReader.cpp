/*
 * Cuts the byte stream of a websocket client into unmasked messages and builds the server's own
 * frames. Bytes gather in one buffer, and each call for the next message parses the header at the
 * read position and consumes the frame only when its payload is there in full. Fragments of a text
 * collect in a member that lasts between calls, so a ping between two of them is handed out
 * without disturbing it. A breach of the protocol leaves as an exception with the code for the
 * close frame.
 */
#include "server/web/ws/MessageReader.h"

#include <utility>

#include "shared/Text.h"

namespace web::ws {
namespace {

constexpr unsigned kFinal = 0x80;
constexpr unsigned kReserved = 0x70;
constexpr unsigned kOpcodeBits = 0x0F;
constexpr unsigned kControl = 0x08;
constexpr unsigned kMasked = 0x80;
constexpr unsigned kLengthBits = 0x7F;
constexpr unsigned kTwoByteLength = 126;
constexpr unsigned kEightByteLength = 127;
constexpr std::size_t kMaskSize = 4;

struct Header {
  bool isFinal;
  unsigned opcode;
  std::size_t size;  // with the mask
  std::uint64_t payloadSize;
};

[[noreturn]] void fail(ECloseCode code, const std::string& reason) {
  throw CCloseFailure(code, reason);
}

// The cast goes through unsigned char because plain char may be signed: 0x81 would otherwise turn
// into a huge unsigned value and spoil the shifts.
unsigned byteAt(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes[position]);
}

// The codes that a peer may send: 1004 is reserved, and 1005, 1006 and 1015 only stand for a close without a code, a
// lost connection and a failed TLS handshake; 3000 and up belong to libraries and applications.
bool isCloseCodeToSend(unsigned code) {
  return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

// Nothing while the header is not whole; each byte is checked as soon as it is there, so that a client that went wrong
// is told at once.
std::optional<Header> headerOf(std::string_view bytes) {
  if (bytes.empty())
    return std::nullopt;
  const auto first = byteAt(bytes, 0);
  if ((first & kReserved) != 0)
    fail(ECloseCode::kProtocolError, "Reserved bits are set");
  const auto opcode = first & kOpcodeBits;
  switch (opcode) {
    case kContinuation:
    case kText:
    case kClose:
    case kPing:
    case kPong:
      break;
    case kBinary:
      fail(ECloseCode::kUnsupportedData, "Binary data is not understood");
    default:
      fail(ECloseCode::kProtocolError, "Unknown opcode");
  }
  const bool isControl = (opcode & kControl) != 0;
  const bool isFinal = (first & kFinal) != 0;
  if (isControl && !isFinal)
    fail(ECloseCode::kProtocolError, "Fragmented control frame");

  if (bytes.size() < 2)
    return std::nullopt;
  const auto second = byteAt(bytes, 1);
  if ((second & kMasked) == 0)
    fail(ECloseCode::kProtocolError, "Unmasked frame");
  std::uint64_t payloadSize = second & kLengthBits;
  const std::size_t lengthSize = payloadSize == kTwoByteLength ? 2 : payloadSize == kEightByteLength ? 8 : 0;
  // The markers 126 and 127 exceed 125 too, so a control frame with an extended length fails
  // before those bytes are read.
  if (isControl && payloadSize > kLongestControlPayload)
    fail(ECloseCode::kProtocolError, "Control frame too long");

  // 6 bytes for a payload up to 125, 8 with a two-byte length and 14 with an eight-byte one.
  const auto size = 2 + lengthSize + kMaskSize;
  if (bytes.size() < size)
    return std::nullopt;
  if (lengthSize > 0) {
    // Big-endian: the bytes 0x01 0x2C give 1 << 8 | 44 = 300.
    payloadSize = 0;
    for (std::size_t index = 0; index < lengthSize; ++index)
      payloadSize = payloadSize << 8 | byteAt(bytes, 2 + index);
    if (payloadSize >> 63 != 0)
      fail(ECloseCode::kProtocolError, "Frame length out of range");
  }
  return Header{isFinal, opcode, size, payloadSize};
}

std::string unmask(std::string_view mask, std::string_view payload) {
  std::string text(payload);
  for (std::size_t index = 0; index < text.size(); ++index)
    text[index] = static_cast<char>(text[index] ^ mask[index % kMaskSize]);
  return text;
}

}  // namespace

void CMessageReader::append(std::string_view bytes) {
  // Bytes already read are dropped only here, so next() moves an index instead of shifting the
  // buffer after each frame.
  m_bytes.erase(0, m_read);
  m_read = 0;
  m_bytes.append(bytes);
}

std::optional<CClientMessage> CMessageReader::next() {
  while (true) {
    const auto unread = std::string_view(m_bytes).substr(m_read);
    const auto header = headerOf(unread);
    if (!header)
      break;
    const bool isData = (header->opcode & kControl) == 0;
    if (header->opcode == kText && m_text)
      fail(ECloseCode::kProtocolError, "Text frame inside a fragmented message");
    if (header->opcode == kContinuation && !m_text)
      fail(ECloseCode::kProtocolError, "Continuation frame outside a fragmented message");
    const std::size_t received = m_text ? m_text->size() : 0;
    // Written as a subtraction so that a huge announced size cannot overflow a sum. It stays at or
    // above zero, as each fragment joined has passed this check: with a limit of 1000 and 900
    // held, 100 more pass and 101 do not.
    if (isData && header->payloadSize > m_longestMessage - received)
      fail(ECloseCode::kMessageTooBig, "Message too big");
    // The opening text frame counts as the first fragment, so the 65th is refused. This also
    // bounds empty fragments, which the size check lets through.
    if (header->opcode == kContinuation && m_fragments == kMostFragments)
      fail(ECloseCode::kMessageTooBig, "Message in too many fragments");

    const auto payloadSize = static_cast<std::size_t>(header->payloadSize);
    // Nothing is consumed yet, so the next call parses the same header again.
    if (unread.size() - header->size < payloadSize)
      return std::nullopt;
    auto payload = unmask(unread.substr(header->size - kMaskSize, kMaskSize), unread.substr(header->size, payloadSize));
    m_read += header->size + payloadSize;

    switch (header->opcode) {
      case kClose:
        if (payload.size() == 1)
          fail(ECloseCode::kProtocolError, "Close frame with half a status code");
        if (!payload.empty() && !isCloseCodeToSend(byteAt(payload, 0) << 8 | byteAt(payload, 1)))
          fail(ECloseCode::kProtocolError, "Close frame with a code that no peer may send");
        if (payload.size() > 2 && !shared::isUtf8(payload.substr(2)))
          fail(ECloseCode::kInvalidPayload, "Close reason that is not UTF-8");
        return CClientMessage{CClientMessage::EKind::kClose, std::move(payload)};
      case kPing:
        return CClientMessage{CClientMessage::EKind::kPing, std::move(payload)};
      case kPong:
        return CClientMessage{CClientMessage::EKind::kPong, std::move(payload)};
      default:
        if (!m_text)
          m_text.emplace();
        m_text->append(payload);
        ++m_fragments;
        if (!header->isFinal)
          continue;
        m_fragments = 0;
        // Checked only once joined, since a character may be split between two fragments.
        auto text = *std::exchange(m_text, std::nullopt);
        if (!shared::isUtf8(text))
          fail(ECloseCode::kInvalidPayload, "Text that is not UTF-8");
        return CClientMessage{CClientMessage::EKind::kText, std::move(text)};
    }
  }
  return std::nullopt;
}

// The shortest length form that fits is used: 125 goes in the second byte itself, 300 as 126,
// 0x01, 0x2C, and 65536 as 127 with eight bytes.
std::string serverFrame(EOpcode opcode, std::string_view payload) {
  std::string frame(1, static_cast<char>(kFinal | opcode));
  const auto size = payload.size();
  if (size < kTwoByteLength) {
    frame += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    frame += static_cast<char>(kTwoByteLength);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(kEightByteLength);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
  }
  return frame.append(payload);
}

}  // namespace web::ws
