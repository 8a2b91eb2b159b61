#pragma once

#include <string>

namespace authentication {

/// Decides who may use the web server. Any thread may call; nothing throws.
class IAuthentication {
public:
  virtual ~IAuthentication() = default;

  virtual bool isAuthenticationActive() const = 0;

  /// True for anybody while authentication is not active.
  virtual bool authenticate(const std::string& user, const std::string& password) const = 0;
};

}  // namespace authentication
