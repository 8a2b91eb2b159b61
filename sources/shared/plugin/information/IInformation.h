#pragma once

#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"

namespace shared::versioning {
class CVersion;
}

namespace shared::plugin::information {

/// What a plugin's package says of itself. It never changes, so any thread may call.
class IInformation {
public:
  virtual ~IInformation() = default;

  /// Also the name of the plugin's folder.
  virtual const std::string& getType() const = 0;
  virtual const versioning::CVersion& getVersion() const = 0;
  virtual const std::string& getAuthor() const = 0;
  virtual const std::string& getUrl() const = 0;

  /// For the log: the type with the version, and the same with author and address.
  virtual std::string getIdentity() const = 0;
  virtual std::string toString() const = 0;

  virtual bool isSupportedOnThisPlatform() const = 0;
  virtual bool getSupportManuallyDeviceCreation() const = 0;
  virtual bool getSupportDeviceRemovedNotification() const = 0;

  /// The whole package.json.
  virtual boost::shared_ptr<const CDataContainer> getPackage() const = 0;
  virtual const boost::filesystem::path& getPath() const = 0;
};

}  // namespace shared::plugin::information
