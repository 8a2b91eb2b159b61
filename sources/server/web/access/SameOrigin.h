#pragma once

#include <optional>
#include <string_view>

// Where a request says it is going, and where the page that sent it comes from.
namespace web::access {

/// "name", "name:port", "[v6]" or "[v6]:port", as a Host header or a URL gives it. The name keeps its brackets and
/// its case. An empty port counts as none, as RFC 3986 allows.
struct Authority {
  std::string_view name;
  std::optional<unsigned> port;  // none when the text gives none
};

/// Nothing when the text does not read as an authority (a path, user information, a blank, a port past 65535).
std::optional<Authority> authorityOf(std::string_view text);

/// Whether a page of this origin (a request's "Origin" header, as "http://name:port") was served from the authority
/// that the request's "Host" header names. The scheme is not compared, as a proxy that ends TLS changes it; names
/// compare without case, and a missing port is the scheme's own. "null", another scheme or anything that does not
/// read as an origin is another origin.
bool isSameOrigin(std::string_view origin, std::string_view host);

/// The origin of a URL, as a "Referer" header gives it: "http://name:port/page?query" gives "http://name:port". A
/// text without a scheme gives itself, which no origin check passes.
std::string_view originOfUrl(std::string_view url);

}  // namespace web::access
