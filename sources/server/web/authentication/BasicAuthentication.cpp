/*
 * Keeps one user's credentials in a Settings object that is reloaded when the configuration
 * reports a change, and judges logins against it. The active flag and the version are atomics,
 * read without the lock; the user and the digest are read and written under the mutex. Without a
 * Settings object, authentication is off.
 */
#include "server/web/authentication/BasicAuthentication.h"

#include <atomic>
#include <mutex>

#include <Poco/MD5Engine.h>
#include <boost/weak_ptr.hpp>

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace authentication {
namespace {

// The web client saves the password as this digest.
std::string digestOf(const std::string& password) {
  Poco::MD5Engine engine;
  engine.update(password);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace

struct CBasicAuthentication::Settings {
  void reload() {
    // Held over the reading too, so that a slower reload cannot put older settings over newer
    // ones.
    const std::lock_guard lock(mutex);
    const bool wasActive = isActive;
    const auto oldUser = user;
    const auto oldDigest = passwordDigest;
    try {
      const auto section = configuration->getBasicAuthentication();
      const bool isWanted = section.getWithDefault("active", false);
      // Turning on takes effect before the credentials are read, turning off only after they were.
      // If "user" is missing, get() throws and authentication stays active, even when the section
      // wants it off.
      isActive = isActive || isWanted;
      user = section.get<std::string>("user");
      passwordDigest = section.get<std::string>("password");
      isActive = isWanted;
    } catch (const std::exception& exception) {
      VIRELO_LOG(error) << "Fail to extract configuration data :" << exception.what();
      // Empty credentials match nobody, as a digest has 32 characters.
      user.clear();
      passwordDigest.clear();
    }
    // Raised last, so whoever sees the new number finds the new settings in place. A save that
    // changes none of the three leaves it alone.
    if (isActive != wasActive || user != oldUser || passwordDigest != oldDigest)
      ++version;
    if (isActive && (user.empty() || passwordDigest.empty()))
      VIRELO_LOG(error) << "Basic authentication is active without a user or a password: nobody can log in. Start "
                           "with --noPassword and set them again";
  }

  boost::shared_ptr<dataAccessLayer::IConfigurationManager> configuration;
  std::atomic<bool> isActive{true};
  std::atomic<std::uint64_t> version{0};

  std::mutex mutex;  // guards the credentials, and orders the reloads
  std::string user;
  std::string passwordDigest;
};

CBasicAuthentication::CBasicAuthentication(
    const boost::shared_ptr<dataAccessLayer::IConfigurationManager>& configuration, bool noPassword) {
  if (noPassword)
    return;

  m_settings = boost::make_shared<Settings>();
  m_settings->configuration = configuration;
  // The manager keeps its subscribers for life, which may be longer than ours.
  configuration->subscribeOnServerConfigurationChanged([weak = boost::weak_ptr<Settings>(m_settings)](const auto&) {
    if (const auto settings = weak.lock())
      settings->reload();
  });
  m_settings->reload();
}

bool CBasicAuthentication::isAuthenticationActive() const {
  return m_settings && m_settings->isActive;
}

std::uint64_t CBasicAuthentication::version() const {
  return m_settings ? m_settings->version.load() : 0;
}

bool CBasicAuthentication::authenticate(const std::string& user, const std::string& password) const {
  if (!isAuthenticationActive())
    return true;

  try {
    const auto digest = digestOf(password);
    const std::lock_guard lock(m_settings->mutex);
    // The user compares without case, the digest exactly: it must be stored in lower-case hex, as
    // Poco writes it.
    return shared::equalsIgnoringCase(user, m_settings->user) && digest == m_settings->passwordDigest;
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to read configuration value :" << exception.what();
    return false;
  }
}

}  // namespace authentication
