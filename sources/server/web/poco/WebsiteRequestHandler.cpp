/*
 * Maps a request's path to a file and sends it, or a 404 page when there is none. handleRequest()
 * tries three sources in turn: the located file, the document root's 404.html and a built-in page.
 * This works because sendFile() returns false before it has sent anything, which leaves the
 * response to the next source. The folders are filled in by the constructor and only read
 * afterwards, so requests share them without a lock.
 */
#include "server/web/poco/WebsiteRequestHandler.h"

#include <fstream>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "server/web/poco/ContentTypes.h"
#include "shared/Text.h"

namespace web::poco {
namespace {

std::string withTrailingSlash(const std::string& text) {
  return shared::endsWith(text, "/") ? text : text + '/';
}

// Paths are not percent-decoded, so there is no other way to spell these.
bool staysInItsFolder(const std::string& path) {
  // The added slash also catches a path that ends in "/..", and a zero byte would cut the path
  // short where the system reads it.
  return shared::startsWith(path, "/") && path.find('\0') == std::string::npos &&
         (path + '/').find("/../") == std::string::npos;
}

std::string escapeHtml(const std::string& text) {
  static const std::map<char, const char*> entities{
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};

  std::string escaped;
  // One pass, so the ampersands of added entities are not escaped again.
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
    // Alias "img" for "/srv/pics" becomes "/img/" for "/srv/pics/": "/IMG/a.png" then gives
    // "/srv/pics/a.png", while "/imgs/a.png" does not match.
    m_folderByPrefix[withTrailingSlash(prefix)] = withTrailingSlash(folder);
  }
}

void CWebsiteRequestHandler::handleRequest(Request& request, Response& response) {
  if (const auto path = locate(request.getURI()); path && sendFile(*path, request, response))
    return;

  response.setStatusAndReason(Response::HTTP_NOT_FOUND);
  if (sendFile(m_documentRoot + "/404.html", request, response))
    return;

  response.setContentType("text/html");
  sendWhole(request, response, builtInNotFoundPage(request.getURI()));
}

std::optional<std::string> CWebsiteRequestHandler::locate(const std::string& uri) const {
  auto path = uri.substr(0, uri.rfind('?'));
  if (!staysInItsFolder(path))
    return std::nullopt;
  // The path is not empty here, as the check above wants a leading slash.
  if (path.back() == '/')
    path += "index.html";

  // Backwards, so that "/a/b/" is tried before "/a/", which sorts ahead of it.
  for (auto alias = m_folderByPrefix.rbegin(); alias != m_folderByPrefix.rend(); ++alias)
    if (startsWithIgnoringCase(path, alias->first))
      return alias->second + path.substr(alias->first.size());
  return m_documentRoot + path;
}

bool CWebsiteRequestHandler::sendFile(const std::string& path, Request& request, Response& response) const {
  boost::system::error_code ignored;
  if (!boost::filesystem::is_regular_file(path, ignored))
    return false;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;

  // A 404 page keeps its status even when the client's copy of it is current.
  if (m_cacheManager.checkCache(path, request, response) && response.getStatus() == Response::HTTP_OK) {
    response.setStatusAndReason(Response::HTTP_NOT_MODIFIED);
    response.send();
  } else {
    response.setContentType(std::string(contentTypeOf(path)));
    sendChunked(request, response, file);
  }
  return true;
}

}  // namespace web::poco
