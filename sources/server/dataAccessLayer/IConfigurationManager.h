#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"

namespace dataAccessLayer {

/// The settings that change while the server runs. Any thread may call. Saving or resetting the server configuration,
/// saving a location and subscribing take this manager's mutex, so never do those inside a transaction.
class IConfigurationManager {
public:
  using ServerConfiguration = boost::shared_ptr<const shared::CDataContainer>;
  using Subscriber = std::function<void(const ServerConfiguration&)>;

  virtual ~IConfigurationManager() = default;

  /// Documents that the web client keeps here; empty for one that was never saved.
  virtual std::optional<std::string> getExternalConfiguration(const std::string& section) const = 0;
  virtual void saveExternalConfiguration(const std::string& section, const shared::CDataContainer& value) = 0;

  /// The defaults of "firstStart", "location" and "basicAuthentication", with what is stored laid over them. A failed
  /// read throws, and never falls back to the defaults.
  virtual ServerConfiguration getServerConfiguration() const = 0;
  /// Replaces what is stored; another position or zone makes the location "userDefined". A document that lacks the
  /// location or doesn't fit the defaults throws, and nothing is written. Hand over a document that is no longer
  /// needed: a large one is not copied.
  virtual void saveServerConfiguration(shared::CDataContainer configuration) = 0;
  /// Saves the defaults, but keeps "firstStart".
  virtual void resetServerConfiguration() = 0;
  /// For the rest of the manager's life. Subscribers run on the saving thread, after the write, and may call the
  /// manager; what one throws reaches the saver.
  virtual void subscribeOnServerConfigurationChanged(Subscriber subscriber) = 0;

  virtual shared::CDataContainer getLocation() const = 0;
  /// Takes "latitude", "longitude", "altitude" and "timezone", unless the user has defined the location.
  virtual void saveAutoDetectedLocation(const shared::CDataContainer& location) = 0;
  virtual shared::CDataContainer getBasicAuthentication() const = 0;
  virtual std::string getDatabaseVersion() const = 0;
};

}  // namespace dataAccessLayer
