#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "server/web/authentication/IAuthentication.h"
#include "server/web/authentication/LoginBan.h"
#include "server/web/http/Message.h"

namespace web::handlers {

/// Adds the headers that let pages of any origin read the answer, as when external access is allowed.
void addCorsHeaders(http::Answer& answer);

/// Lets a request through, or answers it with the challenge to log in, or with 429 while its address must wait after
/// too many failed logins. Without an authenticator everybody passes; without a ban every login is checked. Any
/// thread.
class CLoginCheck {
public:
  CLoginCheck(boost::shared_ptr<authentication::IAuthentication> authenticator,
              boost::shared_ptr<authentication::CLoginBan> ban);

  /// The challenge or the 429, for a request that is not admitted; nothing for one that is.
  std::optional<http::Answer> refuse(const http::Request& request) const;

  /// Changes whenever the login's settings do.
  std::uint64_t version() const;

  /// Judges again, without the ban, the `Authorization` of a client let in before, which stays connected.
  bool accepts(std::string_view authorization) const;

private:
  authentication::CLoginBan::Attempt judge(const http::Request& request) const;

  const boost::shared_ptr<authentication::IAuthentication> m_authenticator;
  const boost::shared_ptr<authentication::CLoginBan> m_ban;
};

/// The user and the password of a "Basic" authorization; nothing for another scheme or a broken one.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> basicCredentialsOf(std::string_view authorization);

}  // namespace web::handlers
