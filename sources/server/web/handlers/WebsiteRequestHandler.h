#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/web/handlers/WebsiteCacheManager.h"
#include "server/web/http/Message.h"

namespace web::handlers {

/// Serves the files of the document root and of the aliased folders, whatever the method. Shared by all workers.
class CWebsiteRequestHandler : public http::IRequestHandler {
public:
  CWebsiteRequestHandler(std::string documentRoot, const std::map<std::string, std::string>& folderByAlias);

  http::Answer handle(const http::Request& request) override;

private:
  /// Nothing for a URI that could lead out of its folder.
  std::optional<std::string> locate(const std::string& uri) const;

  /// False, with the answer as it was, unless the path is a file that can be read.
  bool sendFile(const std::string& path, const http::Request& request, http::Answer& answer) const;

  const std::string m_documentRoot;
  std::map<std::string, std::string> m_folderByPrefix;  // both end with a slash
  const CWebsiteCacheManager m_cacheManager;
};

}  // namespace web::handlers
