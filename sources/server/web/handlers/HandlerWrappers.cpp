/*
 * Checks the HTTP Basic login of a request and adds the headers for cross-origin pages. `judge`
 * finds the outcome, through the ban when there is one, and `refuse` turns it into nothing, a 429
 * or a 401. `accepts` asks the authenticator directly, so its failures do not count towards a ban.
 * The check itself holds only const pointers; what changes lives in the authenticator and the ban.
 */
#include "server/web/handlers/HandlerWrappers.h"

#include <algorithm>
#include <utility>

#include "shared/Text.h"
#include "shared/encryption/Base64.h"
#include "shared/exception/Exception.h"

namespace web::handlers {
// For example, "basic YTpiOmM=" decodes to "a:b:c", which gives the user "a" and the password
// "b:c".
std::optional<BasicCredentials> basicCredentialsOf(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos || !shared::equalsIgnoringCase(text.substr(0, space), "Basic"))
    return std::nullopt;
  auto encoded = text.substr(space + 1);
  // When only spaces are left, the search returns npos; the minimum turns that into the whole
  // length, as removing more than the view holds is undefined.
  encoded.remove_prefix(std::min(encoded.find_first_not_of(' '), encoded.size()));
  const auto decoded = shared::encryption::CBase64::decodeStrictly(encoded);
  if (!decoded)
    return std::nullopt;
  // The first colon ends the user's name, so a password may contain colons but a name cannot.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

void addCorsHeaders(http::Answer& answer) {
  answer.add("Access-Control-Allow-Origin", "*");
  answer.add("Access-Control-Allow-Credentials", "true");
  answer.add("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS, POST, PUT, DELETE");
  answer.add("Access-Control-Allow-Headers",
             "Access-Control-Allow-Headers, Access-Control-Allow-Methods, Origin,Accept, X-Requested-With, "
             "Content-Type, Access-Control-Allow-Origin, Access-Control-Request-Methods, "
             "Access-Control-Request-Method, Access-Control-Request-Headers");
}

CLoginCheck::CLoginCheck(boost::shared_ptr<authentication::IAuthentication> authenticator,
                         boost::shared_ptr<authentication::CLoginBan> ban)
    : m_authenticator(std::move(authenticator)), m_ban(std::move(ban)) {}

std::optional<http::Answer> CLoginCheck::refuse(const http::Request& request) const {
  using authentication::CLoginBan;
  const auto attempt = judge(request);
  if (attempt.outcome == CLoginBan::EOutcome::kAccepted)
    return std::nullopt;
  if (attempt.outcome == CLoginBan::EOutcome::kPostponed) {
    http::Answer wait{429};
    // Clients read a bare number in this header as seconds.
    wait.set("Retry-After", std::to_string(attempt.wait.count()));
    return wait;
  }
  // Missing and wrong credentials get the same challenge, on which a browser asks for a user and a
  // password.
  http::Answer challenge{401};
  challenge.set("WWW-Authenticate", "Basic realm=\"Virelo\"");
  return challenge;
}

std::uint64_t CLoginCheck::version() const {
  return m_authenticator ? m_authenticator->version() : 0;
}

bool CLoginCheck::accepts(std::string_view authorization) const {
  // While authentication is off, even an empty authorization is accepted; once it is on, the same
  // one fails.
  if (!m_authenticator || !m_authenticator->isAuthenticationActive())
    return true;
  const auto credentials = basicCredentialsOf(authorization);
  return credentials && m_authenticator->authenticate(credentials->user, credentials->password);
}

authentication::CLoginBan::Attempt CLoginCheck::judge(const http::Request& request) const {
  using authentication::CLoginBan;
  // This comes before the header is read, so a request without credentials passes when no login is
  // needed.
  if (!m_authenticator || !m_authenticator->isAuthenticationActive())
    return {CLoginBan::EOutcome::kAccepted};
  const auto credentials = basicCredentialsOf(request.get("Authorization"));
  if (!credentials)  // nothing to guess with
    return {CLoginBan::EOutcome::kRefused};
  // Kept as a function so that the ban can be handed the check itself rather than its result.
  const auto check = [&] { return m_authenticator->authenticate(credentials->user, credentials->password); };
  if (!m_ban)
    return {check() ? CLoginBan::EOutcome::kAccepted : CLoginBan::EOutcome::kRefused};
  return m_ban->attempt(request.peer, request.get("Authorization"), check);
}

}  // namespace web::handlers
