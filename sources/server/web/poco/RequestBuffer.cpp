/*
 * Follows a request's framing through a state machine, without interpreting the rest. append()
 * adds bytes and advance() moves m_cursor over as many as it can frame, stopping when the next
 * step needs more. Once the blank line is found, readHead() picks the state for the body: fixed
 * length, chunks, or whole at once. Chunks then alternate between size and data until a size of
 * zero leads to the trailer. The gathered text is also edited in places, so that the parser finds
 * a head that fits what was gathered; each edit must move m_cursor and any recorded offset along.
 */
#include "server/web/poco/RequestBuffer.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "shared/Text.h"

namespace web::poco {
namespace {

// Any longer, and the request is refused.
constexpr std::size_t kLongestChunkSizeLine = 1024;
// Fifteen hexadecimal digits fill 60 bits, so neither the value nor the 2 that readChunkSize()
// adds to it can overflow 64.
constexpr std::size_t kMostDigits = 15;

// The largest that the parser reads, which tells a handler of a body over its limit.
constexpr std::string_view kLengthPastAnyLimit = "9223372036854775807";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Of digits in the given base only, and short enough not to overflow.
std::optional<std::uint64_t> parseNumber(std::string_view text, int base) {
  if (text.empty() || text.size() > kMostDigits)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    const auto digit = std::isdigit(static_cast<unsigned char>(character))
                           ? character - '0'
                           : std::tolower(static_cast<unsigned char>(character)) - 'a' + 10;
    if (digit < 0 || digit >= base)
      return std::nullopt;
    // "1a" in base 16 gives 1, then 1 * 16 + 10 = 26.
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return value;
}

// Tells a length that is merely too long for parseNumber(), which gets rewritten, from text that
// is no number, which stays as it is for the parser.
bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char character) {
    return std::isdigit(static_cast<unsigned char>(character));
  });
}

}  // namespace

void CRequestBuffer::append(const char* bytes, std::size_t size) {
  if (m_state == EState::kWhole || m_state == EState::kMalformed)
    return;
  m_bytes.append(bytes, size);
  advance();
}

bool CRequestBuffer::takeContinue() {
  // The flag is cleared in either case, but a body that came along with its head needs no leave
  // any more.
  return std::exchange(m_wantsContinue, false) && m_state != EState::kWhole;
}

void CRequestBuffer::advance() {
  while (true) {
    // Counted anew on each turn, since a step moves the cursor and may also change the length of
    // m_bytes.
    const auto available = m_bytes.size() - m_cursor;
    switch (m_state) {
      case EState::kHead: {
        // The head ends with an empty line, whether lines end with CR LF or with LF alone.
        const auto end = m_bytes.find('\n', m_cursor);
        if (end == std::string::npos)
          return;
        const auto start = m_cursor;
        const auto isEmpty = end == start || (end == start + 1 && m_bytes[start] == '\r');
        m_cursor = end + 1;
        // A blank line at the very start of the buffer does not end the head; it is stepped over.
        if (isEmpty && start > 0)
          readHead(m_cursor);
        break;
      }
      case EState::kFixedBody:
      case EState::kChunkData: {
        const auto taken = std::min<std::uint64_t>(available, m_missing);
        m_cursor += static_cast<std::size_t>(taken);
        m_missing -= taken;
        if (m_missing > 0)
          return;
        // A fixed body ends the request, while a chunk is followed by the next size line.
        m_state = m_state == EState::kFixedBody ? EState::kWhole : EState::kChunkSize;
        break;
      }
      case EState::kChunkSize:
        if (!readChunkSize())
          return;
        break;
      case EState::kTrailer: {
        std::size_t end = 0;
        if (!readLine(end)) {
          // Here the body is complete and only a trailer line is unfinished, so the request is
          // served without waiting for the end of that line.
          if (available > kLongestHead)
            m_state = EState::kWhole;
          return;
        }
        if (trimmed(std::string_view(m_bytes).substr(m_cursor, end - m_cursor)).empty())
          m_state = EState::kWhole;
        m_cursor = end + 1;
        break;
      }
      case EState::kWhole:
      case EState::kMalformed:
        return;
    }
  }
}

void CRequestBuffer::readHead(std::size_t end) {
  std::optional<std::uint64_t> contentLength;
  bool hasLength = false;
  bool hasDisagreeingLengths = false;
  std::optional<std::pair<std::size_t, std::size_t>> tooLongLength;
  bool isChunked = false;
  bool hasOtherCoding = false;
  bool expectsContinue = false;
  // Offset and size instead of a view, as reserve() below may move the bytes and leave views into
  // them dangling.
  std::optional<std::pair<std::size_t, std::size_t>> expectLine;

  const std::string_view head(m_bytes.data(), end);
  // Starts behind the request line. The head ends with a line feed, so the search for the next one
  // succeeds for every start below end; otherwise npos + 1 would send the loop back to 0.
  for (auto start = head.find('\n') + 1; start < end;) {
    const auto next = head.find('\n', start) + 1;
    const auto line = head.substr(start, next - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const auto name = trimmed(line.substr(0, colon));
      const auto value = trimmed(line.substr(colon + 1));
      if (shared::equalsIgnoringCase(name, "Content-Length")) {
        const auto length = parseNumber(value, 10);
        // Two equal lengths pass, 5 and 7 do not. A repeated length that cannot be parsed counts
        // as disagreeing, because two empty optionals would compare equal.
        if (hasLength && (contentLength != length || !length))
          hasDisagreeingLengths = true;
        contentLength = length;
        hasLength = true;
        if (!length && isDigits(value))
          tooLongLength.emplace(static_cast<std::size_t>(value.data() - m_bytes.data()), value.size());
      } else if (shared::equalsIgnoringCase(name, "Transfer-Encoding")) {
        // The parser knows no other coding, and would read such a body as empty.
        if (shared::equalsIgnoringCase(value, "chunked")) {
          isChunked = true;
          m_codingLine = {start, next - start};
        } else {
          hasOtherCoding = true;
        }
      } else if (shared::equalsIgnoringCase(name, "Expect")) {
        expectsContinue = shared::equalsIgnoringCase(value, "100-continue");
        expectLine.emplace(start, next - start);
      }
    }
    start = next;
  }

  if (hasDisagreeingLengths || hasOtherCoding || (isChunked && hasLength)) {
    m_state = EState::kMalformed;
  } else if (isChunked) {
    m_state = EState::kChunkSize;
  } else if (contentLength && *contentLength > 0 && *contentLength <= m_maximumBodySize) {
    m_state = EState::kFixedBody;
    m_missing = *contentLength;
    // The length has been checked against the limit by now, so the head alone cannot make this
    // reserve more than that for a body.
    m_bytes.reserve(end + static_cast<std::size_t>(*contentLength));
  } else {
    // Without a body, with one over the limit, or with a length that the parser is to refuse.
    m_state = EState::kWhole;
  }

  // The parser would give up on a length that no integer holds, and the client would go without an answer.
  if (tooLongLength && m_state == EState::kWhole)
    replaceInHead(*tooLongLength, kLengthPastAnyLimit);

  // The length above is replaced only in a whole request and this line erased only in an
  // unfinished one, so neither edit spoils the offsets of the other.
  if (expectLine && m_state != EState::kWhole && m_state != EState::kMalformed) {
    m_bytes.erase(expectLine->first, expectLine->second);
    m_cursor -= expectLine->second;
    // With a 22-byte Expect line at 40, a coding line at 90 moves to 68. Without chunks the offset
    // is 0 and stays so.
    if (expectLine->first < m_codingLine.first)
      m_codingLine.first -= expectLine->second;
    m_wantsContinue = expectsContinue;
  }
}

void CRequestBuffer::replaceInHead(std::pair<std::size_t, std::size_t> part, std::string_view replacement) {
  m_bytes.replace(part.first, part.second, replacement);
  // The part must lie before the cursor. A 28-byte coding line replaced by 37 bytes moves the
  // cursor on by 9; adding before subtracting keeps the unsigned value from wrapping.
  m_cursor = m_cursor + replacement.size() - part.second;
}

// False means that the line has not ended yet and advance() has to stop; a bad size returns true,
// and the loop then ends on the new state.
bool CRequestBuffer::readChunkSize() {
  std::size_t end = 0;
  if (!readLine(end)) {
    if (m_bytes.size() - m_cursor > kLongestChunkSizeLine)
      m_state = EState::kMalformed;
    return false;
  }

  auto line = std::string_view(m_bytes).substr(m_cursor, end - m_cursor);
  // Drops a chunk extension: "1a;name=x" leaves "1a", 26 bytes of data, and m_missing becomes 28.
  line = trimmed(line.substr(0, line.find(';')));
  m_cursor = end + 1;
  const auto size = parseNumber(line, 16);
  if (!size) {
    m_state = EState::kMalformed;
  } else if (m_bodySize + *size > m_maximumBodySize) {
    // Read as chunks, what came of the body would pass for the whole of it.
    replaceInHead(m_codingLine, shared::concat("Content-Length: ", kLengthPastAnyLimit, "\r\n"));
    m_state = EState::kWhole;
  } else if (*size == 0) {
    m_state = EState::kTrailer;
  } else {
    m_bodySize += *size;
    m_missing = *size + 2;  // with the line end behind the data
    m_state = EState::kChunkData;
  }
  return true;
}

// Leaves the cursor alone, so an unfinished line is searched again from its start when more bytes
// come.
bool CRequestBuffer::readLine(std::size_t& end) const {
  end = m_bytes.find('\n', m_cursor);
  return end != std::string::npos;
}

}  // namespace web::poco
