#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "shared/DataContainer.h"

/// What the server knows of its own run; found in the service locator. Any thread may call.
class IRunningInformation {
public:
  virtual ~IRunningInformation() = default;

  virtual const boost::posix_time::ptime& getStartupDateTime() const = 0;

  /// Holds the one member "version".
  virtual const shared::CDataContainer& getSoftwareVersion() const = 0;

  virtual const std::string& getOperatingSystemName() const = 0;
  virtual const std::string& getExecutablePath() const = 0;

  /// True once every service has been started, and from then on.
  virtual bool isServerFullyLoaded() const = 0;
  virtual void setServerFullyLoaded() = 0;
};
