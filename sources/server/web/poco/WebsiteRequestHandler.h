#pragma once

#include <map>
#include <optional>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>

#include "server/web/poco/Http.h"
#include "server/web/poco/WebsiteCacheManager.h"

namespace web::poco {

/// Serves the files of the document root and of the aliased folders, whatever the method. Shared by all workers.
class CWebsiteRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  CWebsiteRequestHandler(std::string documentRoot, const std::map<std::string, std::string>& folderByAlias);

  void handleRequest(Request& request, Response& response) override;

private:
  /// Nothing for a URI that could lead out of its folder.
  std::optional<std::string> locate(const std::string& uri) const;

  /// False, with nothing sent, unless the path is a file that can be read.
  bool sendFile(const std::string& path, Request& request, Response& response) const;

  const std::string m_documentRoot;
  std::map<std::string, std::string> m_folderByPrefix;  // both end with a slash
  const CWebsiteCacheManager m_cacheManager;
};

}  // namespace web::poco
