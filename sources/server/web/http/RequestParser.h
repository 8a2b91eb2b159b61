#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"

namespace web::http {

/// Reads one request from the bytes of a connection as they come, strictly: whatever could be read two ways, or that
/// exceeds a limit, gets its status before anything of it is served. Not thread safe.
class CRequestParser {
public:
  /// A body longer than the limits' is left unread and the request told so; with "Expect: 100-continue" it gets 413
  /// instead. The limits must outlive the parser.
  explicit CRequestParser(const ConnectionLimits& limits) : m_limits(limits) {}

  /// Takes what belongs to the request, of its body at most `mostOfBody` bytes, and returns how many bytes that was:
  /// what follows a whole request is not its own. Takes nothing once there is a verdict.
  std::size_t feed(std::string_view bytes, std::size_t mostOfBody = std::string_view::npos);

  /// The client has stopped sending: a request cut short is malformed.
  void end();

  bool hasHead() const { return m_state > EState::kHead; }
  /// The head is read, and the body still comes.
  bool isInBody() const { return hasHead() && m_state < EState::kWhole; }
  /// The most that the body may still hold, while it comes.
  std::size_t mostOfBody() const;
  bool isWhole() const { return m_state == EState::kWhole; }
  /// The status that the request gets without reaching a handler, or 0 while there is none.
  int verdict() const { return m_verdict; }

  /// True once, when the client waits for leave to send its body.
  bool takeContinue() { return std::exchange(m_wantsContinue, false); }

  /// Once it is whole.
  Request take() { return std::move(m_request); }

  /// Reads the next request of the connection.
  void reset();

  /// The head read so far, once it is whole.
  const Request& head() const { return m_request; }

private:
  enum class EState { kHead, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailer, kWhole, kRefused };

  std::size_t feedHead(std::string_view bytes);
  bool isRequestLineTooLong() const;
  void readHead();
  bool readRequestLine(std::string_view line);
  bool readHeaderLine(std::string_view line);
  void frameBody();
  std::size_t feedBody(std::string_view bytes);
  bool readChunkSize(std::string_view line);
  void refuse(int status);
  void finish() { m_state = EState::kWhole; }

  const ConnectionLimits& m_limits;
  Request m_request;
  EState m_state = EState::kHead;
  int m_verdict = 0;
  std::string m_line;           // of the head, or a chunk's size or trailer line, as far as it came
  std::uint64_t m_missing = 0;  // of the fixed body, or of the current chunk
  bool m_wantsContinue = false;
};

}  // namespace web::http
