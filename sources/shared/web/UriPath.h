/*
 * Extends a URI's path in place, adding a slash where needed.
 */
#pragma once

#include <string>

#include <Poco/URI.h>

namespace shared::web {

void appendUriPath(Poco::URI& uri, const std::string& segment);

}  // namespace shared::web
