#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace web::poco {

/// Gathers the bytes of one request as they come, and tells when a worker can serve it from memory alone. It reads
/// only the framing (Content-Length, Transfer-Encoding, Expect); whatever else is wrong in a request is left for the
/// HTTP parser to answer, but a framing that could be read in two ways is refused here. Not thread safe.
class CRequestBuffer {
public:
  /// A body longer than the limit is not waited for: the request is whole without it, and its head tells the handler a
  /// length over the limit (one past any limit where the client's is chunked or too long to read), which it refuses
  /// unread.
  explicit CRequestBuffer(std::size_t maximumBodySize) : m_maximumBodySize(maximumBodySize) {}

  void append(const char* bytes, std::size_t size);

  bool hasHead() const { return m_state != EState::kHead; }
  bool isWhole() const { return m_state == EState::kWhole; }

  /// Lengths that disagree, a length beside chunks, a transfer coding other than chunked, or a chunk size that is no
  /// number: the request is to be refused with 400, as no part of it can be trusted, and nothing more is gathered.
  bool isMalformed() const { return m_state == EState::kMalformed; }

  /// A head longer than any client sends, which is not worth an answer.
  bool isOversized() const { return m_state == EState::kHead && m_bytes.size() > kLongestHead; }

  /// True once, when the client waits for leave before it sends its body. The "Expect" header is then taken out of
  /// the head, as the answer is given here.
  bool takeContinue();

  std::size_t size() const { return m_bytes.size(); }

  /// The request as it is to be parsed.
  std::string take() { return std::move(m_bytes); }

  static constexpr std::size_t kLongestHead = 64 * 1024;

private:
  enum class EState { kHead, kFixedBody, kChunkSize, kChunkData, kTrailer, kWhole, kMalformed };

  void readHead(std::size_t end);
  void replaceInHead(std::pair<std::size_t, std::size_t> part, std::string_view replacement);
  void advance();
  bool readChunkSize();
  bool readLine(std::size_t& end) const;

  const std::size_t m_maximumBodySize;
  std::string m_bytes;
  EState m_state = EState::kHead;
  std::size_t m_cursor = 0;     // where the bytes not yet framed begin
  std::uint64_t m_missing = 0;  // of the fixed body, or of the current chunk with its line end
  std::uint64_t m_bodySize = 0;
  bool m_wantsContinue = false;
  std::pair<std::size_t, std::size_t> m_codingLine{};  // of a chunked body, in the head
};

}  // namespace web::poco
