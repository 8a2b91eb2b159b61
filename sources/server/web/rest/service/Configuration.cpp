/*
 * Answers the "configuration" routes by passing them on to the configuration manager, which holds
 * the settings, the database version and the named sections. Saving the server's settings is the
 * one route with checks of its own: the login is checked first, then the location, and the manager
 * gets the settings only once both have passed. A refusal there is returned as an error answer
 * rather than thrown, so it doesn't go through the texts registered for failures.
 */
#include "server/web/rest/service/Configuration.h"

#include <algorithm>
#include <cctype>

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "server/web/rest/Routes.h"
#include "shared/exception/Exception.h"

namespace web::rest::service {
namespace {

// Such a login would let nobody in, not even to switch it off again.
bool locksEverybodyOut(const shared::CDataContainer& configuration) {
  // Settings that don't mention the login count as having it off, and so pass.
  if (!configuration.getWithDefault("basicAuthentication.active", false))
    return false;
  // The empty default makes an absent member and an empty one the same case.
  const auto isMissing = [&](const char* path) { return configuration.getWithDefault(path, std::string()).empty(); };
  return isMissing("basicAuthentication.user") || isMissing("basicAuthentication.password");
}

// The login compares the digest of what the browser sends with this text, so any other text lets nobody in either.
bool isDigest(const std::string& text) {
  // Capitals fail as well, since the comparison is with lowercase text. The cast is needed because
  // isdigit is undefined for a negative char, which a byte beyond ASCII may be.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char character) {
           return std::isdigit(static_cast<unsigned char>(character)) || (character >= 'a' && character <= 'f');
         });
}

// Sunrise and sunset are reckoned from these: a place off the globe has neither.
bool isOnTheGlobe(const shared::CDataContainer& configuration) {
  // A coordinate that is left out passes, and the bounds themselves are allowed: a latitude of 90
  // passes, 90.5 doesn't.
  const auto within = [&](const char* path, double bound) {
    if (!configuration.exists(path))
      return true;
    const auto degrees = configuration.get<double>(path);
    return degrees >= -bound && degrees <= bound;  // false for NaN too
  };
  return within("location.latitude", 90) && within("location.longitude", 180);
}

}  // namespace

using shared::exception::CEmptyResult;

void CConfiguration::configureDispatcher(CRestDispatcher& dispatcher) {
  const auto readFailure = reword<CEmptyResult>("Fail to get server configuration");
  const auto resetFailure = reword<CEmptyResult>("Fail to reset server configuration");
  Routes routes(dispatcher, *this, "configuration");
  routes.get("server", &CConfiguration::getServerConfiguration, readFailure);
  routes.put("server/reset", &CConfiguration::resetServerConfiguration, resetFailure);
  routes.put("server", &CConfiguration::saveServerConfiguration, "Fail to save server configuration");
  routes.get("databaseVersion", &CConfiguration::getDatabaseVersion, readFailure);
  routes.get("external/*", &CConfiguration::getExternalConfiguration);
  routes.put("external/*", &CConfiguration::saveExternalConfiguration,
             "Unknown exception in updating a configuration value");
}

Answer CConfiguration::getServerConfiguration() const {
  return generateSuccess(m_configurationManager->getServerConfiguration());
}

Answer CConfiguration::saveServerConfiguration(const Words&, const std::string& body) const {
  shared::CDataContainer configuration(body);
  if (locksEverybodyOut(configuration))
    return generateError("Basic authentication can not be active without a user and a password");
  // The digest is asked for only while the login is on. A missing password can't get this far, so
  // this message is always about the form of the text.
  if (configuration.getWithDefault("basicAuthentication.active", false) &&
      !isDigest(configuration.getWithDefault("basicAuthentication.password", std::string())))
    return generateError(
        "Basic authentication password must be the MD5 digest of the password, in lowercase hexadecimal");
  if (!isOnTheGlobe(configuration))
    return generateError("The location must have a latitude from -90 to 90 and a longitude from -180 to 180 degrees");
  // The settings are moved away here, so each check has to come before.
  m_configurationManager->saveServerConfiguration(std::move(configuration));
  return generateSuccess();
}

Answer CConfiguration::resetServerConfiguration() const {
  m_configurationManager->resetServerConfiguration();
  // Read after the reset, so the client gets the settings now in force without a second request.
  return getServerConfiguration();
}

Answer CConfiguration::getDatabaseVersion() const {
  return generateSuccess(m_configurationManager->getDatabaseVersion());
}

// Here and below, the section goes out as a JSON string that holds its JSON text.
Answer CConfiguration::getExternalConfiguration(const Words& words) const {
  // An unknown section is tested for and becomes an error answer that names it, not an exception.
  if (const auto section = m_configurationManager->getExternalConfiguration(words[2]))
    return generateSuccess(*section);
  return generateError("[Section = " + words[2] + "] not found.");
}

Answer CConfiguration::saveExternalConfiguration(const Words& words, const std::string& body) const {
  m_configurationManager->saveExternalConfiguration(words[2], shared::CDataContainer(body));
  // Read back, so a save answers in the same form as a read of the section.
  return getExternalConfiguration(words);
}

}  // namespace web::rest::service
