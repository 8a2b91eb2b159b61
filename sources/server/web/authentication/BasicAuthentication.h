#pragma once

#include <boost/shared_ptr.hpp>

#include "server/web/authentication/IAuthentication.h"

namespace dataAccessLayer {
class IConfigurationManager;
}

namespace authentication {

/// One user, as the "basicAuthentication" section of the server configuration describes them from save to save.
///
/// Settings that cannot be read never open the door: nobody gets in until they can, unless authentication was known
/// to be off before. With `noPassword` everybody gets in, whatever the settings say.
class CBasicAuthentication : public IAuthentication {
public:
  CBasicAuthentication(const boost::shared_ptr<dataAccessLayer::IConfigurationManager>& configuration, bool noPassword);

  bool isAuthenticationActive() const override;
  std::uint64_t version() const override;
  bool authenticate(const std::string& user, const std::string& password) const override;

private:
  struct Settings;
  boost::shared_ptr<Settings> m_settings;  // empty with noPassword
};

}  // namespace authentication
