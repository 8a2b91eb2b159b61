/*
 * Writes the head of an answer and settles with it whether a body follows, whether that body goes
 * in chunks and whether the connection ends afterwards. These choices depend on each other: a body
 * of unknown length is chunked for HTTP/1.1, but for HTTP/1.0 it forces a close. The "Connection"
 * line is therefore written last, once nothing can change the decision.
 */
#include "server/web/http/Framing.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "server/web/http/Upgrade.h"
#include "shared/Text.h"

namespace web::http {

bool listsToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = std::min(list.find(','), list.size());
    auto item = list.substr(0, comma);
    item.remove_prefix(std::min(item.find_first_not_of(" \t"), item.size()));
    // For an item of blanks only, the search gives npos, and npos + 1 wraps to 0, which leaves an
    // empty item.
    item = item.substr(0, item.find_last_not_of(" \t") + 1);
    if (shared::equalsIgnoringCase(item, token))
      return true;
    // The last item has no comma, so the bound keeps the removal within the list and ends the
    // loop.
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

bool asksToKeepOpen(const Request& request) {
  const auto* connection = request.find("Connection");
  if (request.minorVersion == 0)
    return connection && listsToken(*connection, "keep-alive");
  return !connection || !listsToken(*connection, "close");
}

Framing writeHead(const Answer& answer, const Asked& asked, std::string_view server, std::string& into) {
  const auto isUpgrade = answer.status == 101 && answer.upgrade;
  const auto* said = answer.find("Connection");
  Framing framing;
  framing.closes = !isUpgrade && (!asked.keepsOpen || (said && listsToken(*said, "close")));
  // Kept apart from hasBody, so that a HEAD request still gets the Content-Length of a body that
  // is not sent.
  const auto mayHaveBody = answer.status >= 200 && answer.status != 204 && answer.status != 304;
  framing.hasBody = mayHaveBody && !asked.isHead;

  into.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ").append(reasonOf(answer.status));
  into.append("\r\n");
  for (const auto& [name, value] : answer.headers) {
    // An ordinary answer's own "Connection" only counts towards closes, as the line is written
    // below; an upgrade's has to go out as it stands.
    if (!shared::equalsIgnoringCase(name, "Connection") || isUpgrade)
      into.append(name).append(": ").append(value).append("\r\n");
  }
  into.append("Date: ").append(dateNow()).append("\r\n");
  if (!server.empty())
    into.append("Server: ").append(server).append("\r\n");

  if (answer.source) {
    if (const auto size = answer.source->size())
      into.append("Content-Length: ").append(std::to_string(*size)).append("\r\n");
    else if (asked.minorVersion == 0)
      framing.closes = true;
    else
      into.append("Transfer-Encoding: chunked\r\n");
    // This may be true for a HEAD too, so hasBody has to be asked first.
    framing.isChunked = !answer.source->size() && asked.minorVersion > 0;
  } else if (mayHaveBody) {
    into.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n");
  }
  if (framing.closes)
    into.append("Connection: close\r\n");
  else if (!isUpgrade && asked.minorVersion == 0)
    into.append("Connection: keep-alive\r\n");
  into.append("\r\n");
  return framing;
}

void appendChunkStart(std::size_t size, std::string& into) {
  // Sixteen hexadecimal digits of a 64-bit size, the line's end and the closing NUL take 19
  // characters. A size of 65536 gives "10000".
  std::array<char, 20> line{};
  const auto length = std::snprintf(line.data(), line.size(), "%zx\r\n", size);
  into.append(line.data(), static_cast<std::size_t>(length));
}

// Written once a second at most, by each thread.
std::string_view dateNow() {
  // The returned view points into this thread's buffer, which a later call may overwrite, so it
  // has to be copied before then, as writeHead does.
  thread_local std::time_t written = -1;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  const auto now = std::time(nullptr);
  if (now != written) {
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    written = now;
  }
  return {text.data(), length};
}

}  // namespace web::http
