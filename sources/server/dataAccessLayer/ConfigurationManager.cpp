/*
 * Keeps the server's settings as one serialized document, and other sections as texts of their
 * own. A read of the server's settings lays the stored text over built-in defaults, so a key that
 * was never stored still has a value. A write holds the mutex from reading the current settings
 * until the subscribers have been told of the new ones. The location status decides who may move
 * the server: once it is userDefined, a detected location is ignored.
 */
#include "server/dataAccessLayer/ConfigurationManager.h"

#include <algorithm>
#include <array>

#include "shared/exception/Exception.h"

namespace dataAccessLayer {
namespace {

using shared::CDataContainer;

constexpr auto kServerSection = "server";
// Keeps other sections out of the way of the server's own record: a section called "server" is
// stored as "external.server".
constexpr auto kExternalPrefix = "external.";
constexpr auto kStatusPath = "location.status";
constexpr auto kUserDefined = "userDefined";
constexpr std::array kCoordinates{"latitude", "longitude", "altitude"};

// The base of each read of the server's settings, so a key added here also reaches installations
// whose stored text lacks it.
CDataContainer defaults() {
  CDataContainer configuration;
  configuration.set("firstStart", true);
  configuration.set(kStatusPath, "default");
  configuration.set("location.latitude", 48.853);
  configuration.set("location.longitude", 2.35);
  configuration.set("location.altitude", 0.0);
  configuration.set("location.timezone", "Europe/Paris");
  configuration.set("basicAuthentication.active", false);
  configuration.set("basicAuthentication.user", "admin");
  configuration.set("basicAuthentication.password", "");
  return configuration;
}

// Stored values win over the defaults. Each call builds a new container, so no two callers share
// one.
IConfigurationManager::ServerConfiguration overDefaults(const std::string& storedText) {
  const auto configuration = boost::make_shared<CDataContainer>(defaults());
  configuration->mergeFrom(CDataContainer(storedText));
  return configuration;
}

std::string inLocation(const std::string& key) {
  return "location." + key;
}

// Compares exactly, without tolerance: a latitude of 48.8531 against 48.853 is another place. The
// status takes no part.
bool isSamePlace(const CDataContainer& left, const CDataContainer& right) {
  const auto isSame = [&](const char* key) {
    return left.get<double>(inLocation(key)) == right.get<double>(inLocation(key));
  };
  return std::all_of(kCoordinates.begin(), kCoordinates.end(), isSame) &&
         left.get<std::string>(inLocation("timezone")) == right.get<std::string>(inLocation("timezone"));
}

}  // namespace

CConfigurationManager::CConfigurationManager(boost::shared_ptr<database::IConfigurationRequester> requester)
    : m_requester(std::move(requester)) {}

// Gives back the text as stored, without parsing it, and nullopt when the section was never saved.
std::optional<std::string> CConfigurationManager::getExternalConfiguration(const std::string& section) const {
  if (const auto found = m_requester->findConfiguration(kExternalPrefix + section))
    return found->value();
  return std::nullopt;
}

void CConfigurationManager::saveExternalConfiguration(const std::string& section, const CDataContainer& value) {
  m_requester->updateConfiguration(kExternalPrefix + section, value.serialize());
}

// Asks the requester each time and caches nothing. It takes no lock, so a method that must read
// and then write holds m_mutex around both.
IConfigurationManager::ServerConfiguration CConfigurationManager::getServerConfiguration() const {
  if (const auto stored = m_requester->findConfiguration(kServerSection))
    return overDefaults(stored->value());
  return boost::make_shared<CDataContainer>(defaults());
}

void CConfigurationManager::saveServerConfiguration(CDataContainer configuration) {
  const std::lock_guard lock(m_mutex);
  const auto current = getServerConfiguration();
  // A changed place counts as the user's choice, whatever status came with it: a new latitude sent
  // with "autoDetected" is stored as userDefined. For an unchanged place a given status is kept,
  // and a missing one is taken from the current settings, so that it does not fall back to the
  // default.
  if (!isSamePlace(configuration, *current))
    configuration.set(kStatusPath, kUserDefined);
  else if (!configuration.exists(kStatusPath))
    configuration.set(kStatusPath, current->get<std::string>(kStatusPath));
  storeAndNotify(std::move(configuration));
}

void CConfigurationManager::resetServerConfiguration() {
  const std::lock_guard lock(m_mutex);
  auto next = defaults();
  // The one setting that survives a reset, read before the stored document is replaced.
  next.set("firstStart", getServerConfiguration()->get<bool>("firstStart"));
  saveServerConfiguration(std::move(next));
}

void CConfigurationManager::subscribeOnServerConfigurationChanged(Subscriber subscriber) {
  const std::lock_guard lock(m_mutex);
  m_subscribers.push_back(std::move(subscriber));
}

CDataContainer CConfigurationManager::getLocation() const {
  return getServerConfiguration()->get<CDataContainer>("location");
}

void CConfigurationManager::saveAutoDetectedLocation(const CDataContainer& location) {
  const std::lock_guard lock(m_mutex);
  // A copy of the whole document, since storeAndNotify replaces the stored record and does not
  // patch it.
  auto next = *getServerConfiguration();
  // Leaves before anything is stored, so the subscribers hear nothing either.
  if (next.get<std::string>(kStatusPath) == kUserDefined)
    return;

  next.set(kStatusPath, "autoDetected");
  for (const auto* key : kCoordinates)
    next.set(inLocation(key), location.get<double>(key));
  next.set(inLocation("timezone"), location.get<std::string>("timezone"));
  // Not through saveServerConfiguration, which would see a changed place and turn the status into
  // userDefined.
  storeAndNotify(std::move(next));
}

CDataContainer CConfigurationManager::getBasicAuthentication() const {
  return getServerConfiguration()->get<CDataContainer>("basicAuthentication");
}

std::string CConfigurationManager::getDatabaseVersion() const {
  // Unlike the server's settings, the version has no default to fall back on.
  return m_requester->getConfiguration("databaseVersion")->value();
}

void CConfigurationManager::storeAndNotify(CDataContainer&& configuration) {
  // The very text is tried first: once stored, one that cannot be merged would fail every later read. The document
  // goes before the text is read back, so that only one tree of it is held at a time.
  const auto text = [document = std::move(configuration)] { return document.serialize(); }();
  // If this throws, the old record is still in place and no subscriber has been called. The
  // subscribers get this merged form, defaults included, and not the bare stored text.
  const auto merged = overDefaults(text);
  m_requester->updateConfiguration(kServerSection, text);

  // One added during the loop hears of the next change, not of this one.
  const auto subscribers = m_subscribers;  // one of them may subscribe another
  for (const auto& subscriber : subscribers)
    subscriber(merged);
}

}  // namespace dataAccessLayer
