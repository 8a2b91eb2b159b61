#pragma once

#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"

namespace shared::versioning {
class CVersion;
}

namespace shared::script::vInterpreterApi {

/// What the package.json of a script interpreter says. Never changes, so any thread may call.
class IInformation {
public:
  virtual ~IInformation() = default;

  /// The name of the package's folder and of its executable, by which rules name the interpreter.
  virtual const std::string& getType() const = 0;
  /// The name to display.
  virtual const std::string& getName() const = 0;
  virtual const std::string& getDescription() const = 0;
  virtual const versioning::CVersion& getVersion() const = 0;
  virtual const std::string& getAuthor() const = 0;
  virtual const std::string& getUrl() const = 0;
  virtual const std::string& getCredits() const = 0;
  virtual bool isSupportedOnThisPlatform() const = 0;
  virtual boost::shared_ptr<const CDataContainer> getPackage() const = 0;
  virtual const boost::filesystem::path& getPath() const = 0;
};

}  // namespace shared::script::vInterpreterApi
