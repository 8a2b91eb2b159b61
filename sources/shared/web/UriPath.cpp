#include "shared/web/UriPath.h"

#include "shared/Text.h"

namespace shared::web {

void appendUriPath(Poco::URI& uri, const std::string& segment) {
  // getPath decodes and setPath does so again.
  std::string path;
  Poco::URI::encode(uri.getPath(), "", path);
  uri.setPath(path + (endsWith(path, "/") ? "" : "/") + segment);
}

}  // namespace shared::web
