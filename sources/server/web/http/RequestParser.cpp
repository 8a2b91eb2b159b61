#include "server/web/http/RequestParser.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "shared/Text.h"

namespace web::http {
namespace {

// Any longer, and the number would not fit or the line would be no chunk's.
constexpr std::size_t kMostLengthDigits = 18;
constexpr std::size_t kMostChunkSizeDigits = 15;
// Room for the method and the version beside the longest target.
constexpr std::size_t kRequestLineBesideTarget = 32;

bool isTokenCharacter(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(character) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Tabs are the only control characters that a value may hold.
bool isFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char character) {
    const auto byte = static_cast<unsigned char>(character);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Nothing unless it is digits of the base only, and not too many of them.
std::optional<std::uint64_t> parseNumber(std::string_view text, unsigned base, std::size_t mostDigits) {
  if (text.empty() || text.size() > mostDigits)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    const auto lower = std::tolower(static_cast<unsigned char>(character));
    const auto digit = std::isdigit(lower) ? lower - '0' : (std::isalpha(lower) ? lower - 'a' + 10 : 99);
    if (digit < 0 || static_cast<unsigned>(digit) >= base)
      return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c) != 0; });
}

// A line's end is LF, with the CR before it taken off; a CR anywhere else is refused by the callers.
std::string_view withoutLineEnd(std::string_view line) {
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

// A target in absolute form, as a client sends it to a proxy, and as any server must take it: its authority then
// stands for the Host header, which is ignored. False for an authority that is empty or names a user.
bool toOriginForm(Request& request) {
  const std::string_view target(request.target);
  const auto schemeEnd = target.find("://");
  if (schemeEnd == std::string_view::npos || target.front() == '/' ||
      !(shared::equalsIgnoringCase(target.substr(0, schemeEnd), "http") ||
        shared::equalsIgnoringCase(target.substr(0, schemeEnd), "https")))
    return true;
  const auto rest = target.substr(schemeEnd + 3);
  const auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return false;
  auto path = std::string(rest.substr(authority.size()));
  if (path.empty() || path.front() != '/')
    path.insert(0, 1, '/');
  const auto host = std::find_if(request.headers.begin(), request.headers.end(),
                                 [](const Header& header) { return shared::equalsIgnoringCase(header.name, "Host"); });
  if (host == request.headers.end())
    request.headers.push_back({"Host", std::string(authority)});
  else
    host->value = authority;
  request.target = std::move(path);
  return true;
}

}  // namespace

std::size_t CRequestParser::feed(std::string_view bytes, std::size_t mostOfBody) {
  std::size_t taken = 0;
  while (taken < bytes.size() && m_state != EState::kWhole && m_state != EState::kRefused) {
    if (m_state == EState::kHead) {
      taken += feedHead(bytes.substr(taken));
      continue;
    }
    if (mostOfBody == 0)
      break;
    const auto body = feedBody(bytes.substr(taken, mostOfBody));
    taken += body;
    mostOfBody -= std::min(mostOfBody, body);
  }
  return taken;
}

std::size_t CRequestParser::mostOfBody() const {
  if (m_state == EState::kBody)
    return static_cast<std::size_t>(m_missing);
  return isInBody() ? m_limits.maximumBodySize - std::min(m_limits.maximumBodySize, m_request.body.size()) : 0;
}

void CRequestParser::reset() {
  m_request = Request();
  m_state = EState::kHead;
  m_verdict = 0;
  m_line.clear();
  m_missing = 0;
  m_wantsContinue = false;
}

void CRequestParser::end() {
  if (m_state != EState::kWhole && m_state != EState::kRefused)
    refuse(400);
}

void CRequestParser::refuse(int status) {
  m_state = EState::kRefused;
  m_verdict = status;
  m_wantsContinue = false;
  m_line.clear();
}

// Lines end with CR LF or with LF alone; the head ends with an empty line. Empty lines before it are skipped.
std::size_t CRequestParser::feedHead(std::string_view bytes) {
  std::size_t skipped = 0;
  if (m_line.empty()) {
    skipped = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
    bytes.remove_prefix(skipped);
  }
  const auto start = m_line.size();
  const auto room = m_limits.longestHead + 1 - start;
  m_line.append(bytes.substr(0, room));

  for (auto position = start; position < m_line.size(); ++position) {
    if (m_line[position] != '\n')
      continue;
    if (m_line[position - 1] == '\n' ||
        (position >= 2 && m_line[position - 1] == '\r' && m_line[position - 2] == '\n')) {
      m_line.resize(position + 1);
      readHead();
      return skipped + position + 1 - start;
    }
  }

  if (isRequestLineTooLong())
    refuse(414);
  else if (m_line.size() > m_limits.longestHead)
    refuse(431);
  return skipped + std::min(bytes.size(), room);
}

// Told as soon as it is known, whatever else the head holds, so that the verdict does not depend on how the bytes came.
bool CRequestParser::isRequestLineTooLong() const {
  return std::min(m_line.find('\n'), m_line.size()) > m_limits.longestTarget + kRequestLineBesideTarget;
}

void CRequestParser::readHead() {
  if (isRequestLineTooLong())
    return refuse(414);
  const std::string head = std::exchange(m_line, {});
  if (head.find('\0') != std::string::npos)
    return refuse(400);

  std::size_t position = 0;
  auto isRequestLine = true;
  while (position < head.size()) {
    const auto end = head.find('\n', position);
    const auto line = withoutLineEnd(std::string_view(head).substr(position, end + 1 - position));
    position = end + 1;
    if (line.empty())
      break;
    if (line.find('\r') != std::string_view::npos)
      return refuse(400);
    if (!(isRequestLine ? readRequestLine(line) : readHeaderLine(line)))
      return;
    isRequestLine = false;
  }
  frameBody();
}

bool CRequestParser::readRequestLine(std::string_view line) {
  const auto firstSpace = line.find(' ');
  const auto lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
    refuse(400);
    return false;
  }
  const auto method = line.substr(0, firstSpace);
  const auto target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const auto version = line.substr(lastSpace + 1);
  if (target.size() > m_limits.longestTarget) {
    refuse(414);
    return false;
  }
  const auto isTarget = !target.empty() && std::all_of(target.begin(), target.end(), [](char character) {
    const auto byte = static_cast<unsigned char>(character);
    return byte > 0x20 && byte != 0x7F;
  });
  if (!isToken(method) || !isTarget || version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(version[5])) || !std::isdigit(static_cast<unsigned char>(version[7]))) {
    refuse(400);
    return false;
  }
  if (version[5] != '1') {
    refuse(505);
    return false;
  }
  m_request.method = method;
  m_request.target = target;
  m_request.minorVersion = version[7] - '0';
  return true;
}

// A name is a token right before its colon; a line that begins with white space would continue the last one, which
// nothing may do any more.
bool CRequestParser::readHeaderLine(std::string_view line) {
  const auto colon = line.find(':');
  const auto name = line.substr(0, colon);
  const auto value = colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(colon + 1));
  if (colon == std::string_view::npos || !isToken(name) || !isFieldValue(value)) {
    refuse(400);
    return false;
  }
  if (m_request.headers.size() == m_limits.mostHeaders) {
    refuse(431);
    return false;
  }
  // Two of these would let a proxy and this server each take another one for the request's.
  if ((shared::equalsIgnoringCase(name, "Host") || shared::equalsIgnoringCase(name, "Authorization")) &&
      m_request.has(name)) {
    refuse(400);
    return false;
  }
  m_request.headers.push_back({std::string(name), std::string(value)});
  return true;
}

// Content-Length is digits alone, told once or each time alike; chunked is the only transfer coding, and never beside
// a length. A length too long to read is over any limit.
void CRequestParser::frameBody() {
  std::optional<std::string> length;
  std::size_t codings = 0;
  bool isChunked = false;
  bool expectsContinue = false;
  for (const auto& [name, value] : m_request.headers) {
    if (shared::equalsIgnoringCase(name, "Content-Length")) {
      if (!isDigits(value) || (length && *length != value))
        return refuse(400);
      length = value;
    } else if (shared::equalsIgnoringCase(name, "Transfer-Encoding")) {
      ++codings;
      isChunked = shared::equalsIgnoringCase(value, "chunked");
    } else if (shared::equalsIgnoringCase(name, "Expect")) {
      expectsContinue = shared::equalsIgnoringCase(value, "100-continue");
    }
  }
  if (codings > 1 || (codings == 1 && (!isChunked || length || m_request.minorVersion == 0)))
    return refuse(400);
  if ((m_request.minorVersion >= 1 && !m_request.has("Host")) || !toOriginForm(m_request))
    return refuse(400);

  if (isChunked) {
    m_state = EState::kChunkSize;
  } else if (!length) {
    return finish();
  } else {
    const std::string_view digits(*length);
    const auto significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    const auto size =
        significant.empty() ? std::optional<std::uint64_t>(0) : parseNumber(significant, 10, kMostLengthDigits);
    if (!size || *size > m_limits.maximumBodySize) {
      if (expectsContinue)
        return refuse(413);
      m_request.isBodyTooLarge = true;
      return finish();
    }
    if (*size == 0)
      return finish();
    // The body grows as it comes: a length alone reserves nothing.
    m_missing = *size;
    m_state = EState::kBody;
  }
  m_wantsContinue = expectsContinue;
}

std::size_t CRequestParser::feedBody(std::string_view bytes) {
  switch (m_state) {
    case EState::kBody:
    case EState::kChunkData: {
      const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_missing));
      m_request.body.append(bytes.substr(0, taken));
      m_missing -= taken;
      if (m_missing == 0)
        m_state = m_state == EState::kBody ? EState::kWhole : EState::kChunkEnd;
      return taken;
    }
    case EState::kChunkEnd: {
      // The data of a chunk ends with CR LF, and with nothing else.
      constexpr std::string_view kLineEnd = "\r\n";
      if (bytes.front() != kLineEnd[m_line.size()]) {
        refuse(400);
        return 1;
      }
      m_line += bytes.front();
      if (m_line.size() == kLineEnd.size()) {
        m_line.clear();
        m_state = EState::kChunkSize;
      }
      return 1;
    }
    case EState::kChunkSize:
    case EState::kTrailer: {
      const auto end = bytes.find('\n');
      const auto taken = end == std::string_view::npos ? bytes.size() : end + 1;
      m_line.append(bytes.substr(0, taken));
      if (m_line.size() > (m_state == EState::kTrailer ? m_limits.longestHead : m_limits.longestChunkLine)) {
        refuse(m_state == EState::kTrailer ? 431 : 400);
        return taken;
      }
      if (end == std::string_view::npos)
        return taken;
      const auto whole = std::exchange(m_line, {});
      const auto line = withoutLineEnd(whole);
      if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
        refuse(400);
      else if (m_state == EState::kChunkSize)
        readChunkSize(line);
      else if (line.empty())
        finish();
      return taken;
    }
    default:
      return bytes.size();
  }
}

// A body that grows past the limit is left there: what came of it would pass for the whole.
bool CRequestParser::readChunkSize(std::string_view line) {
  const auto size = parseNumber(trimmed(line.substr(0, line.find(';'))), 16, kMostChunkSizeDigits);
  if (!size) {
    refuse(400);
    return false;
  }
  if (m_request.body.size() + *size > m_limits.maximumBodySize) {
    m_request.isBodyTooLarge = true;
    m_request.body.clear();
    finish();
  } else if (*size == 0) {
    m_state = EState::kTrailer;
  } else {
    m_missing = *size;
    m_state = EState::kChunkData;
  }
  return true;
}

}  // namespace web::http
