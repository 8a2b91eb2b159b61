#pragma once

#include <cstdint>
#include <string>

namespace authentication {

/// Decides who may use the web server. Any thread may call; nothing throws.
class IAuthentication {
public:
  virtual ~IAuthentication() = default;

  virtual bool isAuthenticationActive() const = 0;

  /// Changes whenever the settings do, so that the clients let in before can be judged again.
  virtual std::uint64_t version() const = 0;

  /// True for anybody while authentication is not active.
  virtual bool authenticate(const std::string& user, const std::string& password) const = 0;
};

}  // namespace authentication
