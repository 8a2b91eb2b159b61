/*
 * Turns a request's target into a file's path and answers with that file, with a 304 when the
 * client's copy is current, or else with a 404 page. The target is cut at its question mark,
 * decoded once and checked, and only then mapped to an aliased folder or the document root. The
 * check must see the decoded text, as escaped dots would pass it otherwise. The prefixes are
 * filled in by the constructor and only read afterwards, so requests share them without a lock.
 */
#include "server/web/handlers/WebsiteRequestHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "server/web/handlers/ContentTypes.h"
#include "shared/Text.h"

namespace web::handlers {
namespace {

std::string withTrailingSlash(const std::string& text) {
  return shared::endsWith(text, "/") ? text : text + '/';
}

// Once decoded: a name may hold neither a NUL nor a slash of its own, so that the path's folders are those it shows.
bool staysInItsFolder(const std::string& path) {
  // The slash added at the end lets one search find a last ".." too: "/a/.." is searched as
  // "/a/../", while "/a..b" passes. An empty path fails at the first test.
  return shared::startsWith(path, "/") && path.find('\0') == std::string::npos &&
         (path + '/').find("/../") == std::string::npos;
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9')
    return digit - '0';
  if (digit >= 'a' && digit <= 'f')
    return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F')
    return digit - 'A' + 10;
  return -1;
}

// As browsers escape a file's name. An escaped slash or NUL finds nothing, and neither does a broken escape.
std::optional<std::string> percentDecoded(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t index = 0; index < path.size(); ++index) {
    if (path[index] != '%') {
      decoded += path[index];
      continue;
    }
    // Both digits must lie inside the path, so "%4" at its end is a broken escape. The second
    // digit is read only after the first proved valid, which also keeps its index in range.
    const auto high = index + 2 < path.size() ? hexValue(path[index + 1]) : -1;
    const auto low = high < 0 ? -1 : hexValue(path[index + 2]);
    if (low < 0 || (high == 0 && low == 0) || (high == 2 && low == 0xF))
      return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, an "A". The output is not decoded again: "%252e" becomes "%2e"
    // and stays so.
    decoded += static_cast<char>(high * 16 + low);
    index += 2;
  }
  return decoded;
}

std::string escapeHtml(const std::string& text) {
  static const std::map<char, const char*> entities{
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};

  std::string escaped;
  for (const char character : text) {
    if (const auto entity = entities.find(character); entity != entities.end())
      escaped += entity->second;
    else
      escaped += character;
  }
  return escaped;
}

std::string builtInNotFoundPage(const std::string& uri) {
  return "<html><head><title>404 Not Found</title></head>"
         R"(<body><p style="font-size: 24;">Virelo Web Service</p>)"
         R"(<p style="font-size: 24;"><H1>Not Found</H1></p><p style="font-size: 24;">)"
         "The requested URL " +
         escapeHtml(uri) + " was not found.</p></body></html>";
}

}  // namespace

CWebsiteRequestHandler::CWebsiteRequestHandler(std::string documentRoot,
                                               const std::map<std::string, std::string>& folderByAlias)
    : m_documentRoot(std::move(documentRoot)) {
  for (const auto& [alias, folder] : folderByAlias) {
    const auto prefix = shared::startsWith(alias, "/") ? alias : '/' + alias;
    // "img" with "/srv/pics" is kept as "/img/" with "/srv/pics/". If both "/img" and "img" are
    // given, they share one key, and "img", later in the map's order, wins.
    m_folderByPrefix[withTrailingSlash(prefix)] = withTrailingSlash(folder);
  }
}

http::Answer CWebsiteRequestHandler::handle(const http::Request& request) {
  http::Answer answer;
  if (const auto path = locate(request.target); path && sendFile(*path, request, answer))
    return answer;

  // Set before the page is sent, because sendFile turns only a 200 into a 304: a missing file
  // stays a 404 even if the client holds the current 404.html.
  answer.status = 404;
  if (sendFile(m_documentRoot + "/404.html", request, answer))
    return answer;

  answer.set("Content-Type", "text/html");
  answer.body = builtInNotFoundPage(request.target);
  return answer;
}

std::optional<std::string> CWebsiteRequestHandler::locate(const std::string& uri) const {
  auto decoded = percentDecoded(std::string_view(uri).substr(0, uri.find('?')));
  if (!decoded || !staysInItsFolder(*decoded))
    return std::nullopt;
  auto& path = *decoded;
  // The check above has refused an empty path, so back() has a character to read.
  if (path.back() == '/')
    path += "index.html";

  // Walking backwards tries "/a/b/" before "/a/", so the longer of two nested prefixes wins. With
  // "/img/" for "/srv/pics/", "/IMG/x.png" gives "/srv/pics/x.png"; "/img" without its slash
  // matches no such prefix and goes to the document root.
  for (auto alias = m_folderByPrefix.rbegin(); alias != m_folderByPrefix.rend(); ++alias)
    if (shared::startsWithIgnoringCase(path, alias->first))
      return alias->second + path.substr(alias->first.size());
  return m_documentRoot + path;
}

bool CWebsiteRequestHandler::sendFile(const std::string& path, const http::Request& request,
                                      http::Answer& answer) const {
  // Without O_NONBLOCK, opening a named pipe would hold the worker until a writer came; the test
  // for a regular file then turns it away.
  const auto descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0)
    return false;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return false;
  }
  // The source owns the descriptor from here and closes it when destroyed, also when a 304 leaves
  // it unused, so no path below closes it by hand.
  auto source = http::fileSource(descriptor, static_cast<std::uint64_t>(status.st_size));

  if (m_cacheManager.checkCache(status, request, answer) && answer.status == 200) {
    answer.status = 304;
  } else {
    answer.set("Content-Type", contentTypeOf(path));
    answer.source = std::move(source);
  }
  return true;
}

}  // namespace web::handlers
