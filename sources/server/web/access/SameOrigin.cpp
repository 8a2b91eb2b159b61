/*
 * Splits authorities into name and port, and compares a page's origin with a Host header by means
 * of that split. A Referer goes through originOfUrl() first, which cuts it down to what
 * isSameOrigin() takes. Nothing is copied: the names and origins returned are views, valid only as
 * long as the caller's text.
 */
#include "server/web/access/SameOrigin.h"

#include <algorithm>
#include <optional>

#include "shared/Text.h"

namespace web::access {
namespace {

std::optional<unsigned> portOf(std::string_view digits) {
  // Five digits at most also keep the sum below from overflowing: 99999 still fits, and is then
  // refused as past 65535.
  if (digits.empty() || digits.size() > 5)
    return std::nullopt;
  unsigned port = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9')
      return std::nullopt;
    port = port * 10 + static_cast<unsigned>(digit - '0');
  }
  return port <= 65535 ? std::optional(port) : std::nullopt;
}

}  // namespace

std::optional<Authority> authorityOf(std::string_view text) {
  auto nameEnd = text.find(':');
  // The first colon of "[::1]:80" lies inside the address, so the name ends after the bracket
  // instead.
  if (shared::startsWith(text, "[")) {
    nameEnd = text.find(']');
    if (nameEnd == std::string_view::npos)
      return std::nullopt;
    ++nameEnd;
  }
  nameEnd = std::min(nameEnd, text.size());
  Authority authority{text.substr(0, nameEnd), std::nullopt};
  if (authority.name.empty() || authority.name.find_first_of("/?#@ ") != std::string_view::npos)
    return std::nullopt;
  if (nameEnd >= text.size())
    return authority;
  // Only reached past a closing bracket, as in "[::1]x": without brackets the name ends at a colon
  // or at the end.
  if (text[nameEnd] != ':')
    return std::nullopt;
  if (nameEnd + 1 == text.size())
    return authority;
  authority.port = portOf(text.substr(nameEnd + 1));
  // A port that does not parse fails the whole text, rather than counting as none.
  return authority.port ? std::optional(authority) : std::nullopt;
}

bool isSameOrigin(std::string_view origin, std::string_view host) {
  const auto schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos)
    return false;
  const auto scheme = origin.substr(0, schemeEnd);
  std::optional<unsigned> defaultPort;
  if (shared::equalsIgnoringCase(scheme, "http"))
    defaultPort = 80;
  else if (shared::equalsIgnoringCase(scheme, "https"))
    defaultPort = 443;
  else
    return false;

  const auto page = authorityOf(origin.substr(schemeEnd + 3));
  const auto served = authorityOf(host);
  if (!page || !served || !shared::equalsIgnoringCase(page->name, served->name))
    return false;

  // Without a port, the Host header means the port of the scheme that the client used, which may not be the page's
  // when a proxy ends TLS: then only the page's own default port is the same.
  const auto pagePort = page->port.value_or(*defaultPort);
  return served->port ? pagePort == *served->port : pagePort == *defaultPort;
}

std::string_view originOfUrl(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos)
    return url;
  // The search starts behind "://", whose own slashes would otherwise end the origin. Without a
  // path, substr() takes the rest.
  return url.substr(0, url.find_first_of("/?#", schemeEnd + 3));
}

}  // namespace web::access
