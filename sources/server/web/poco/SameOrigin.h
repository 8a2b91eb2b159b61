#pragma once

#include <string_view>

namespace web::poco {

/// Whether a page of this origin (a request's "Origin" header, as "http://name:port") was served from the authority
/// that the request's "Host" header names. The scheme is not compared, as a proxy that ends TLS changes it; names
/// compare without case, and a missing port is the scheme's own. "null", another scheme or anything that does not
/// read as an origin is another origin.
bool isSameOrigin(std::string_view origin, std::string_view host);

}  // namespace web::poco
