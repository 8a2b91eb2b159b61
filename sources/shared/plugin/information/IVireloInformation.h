#pragma once

#include <boost/shared_ptr.hpp>

#include "shared/ILocation.h"

namespace shared::versioning {
class CVersion;
}

namespace shared::plugin::information {

/// What a plugin may know of the server.
class IVireloInformation {
public:
  virtual ~IVireloInformation() = default;

  virtual bool isDeveloperMode() const = 0;
  virtual versioning::CVersion getVersion() const = 0;
  virtual boost::shared_ptr<const ILocation> location() const = 0;
};

}  // namespace shared::plugin::information
