#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/entities/Entities.h"

namespace database {

/// The settings that change at run time, one text per named section. Any thread may call; a failure of the engine
/// throws CDatabaseException.
class IConfigurationRequester {
public:
  virtual ~IConfigurationRequester() = default;

  /// The section of exactly this name, else of this name in another case, else null.
  virtual boost::shared_ptr<entities::CConfiguration> findConfiguration(const std::string& section) const = 0;
  /// As findConfiguration, but throws CEmptyResult rather than give null.
  boost::shared_ptr<entities::CConfiguration> getConfiguration(const std::string& section) const;
  virtual std::vector<boost::shared_ptr<entities::CConfiguration>> getConfigurations() const = 0;

  /// Creates or replaces the section.
  virtual void updateConfiguration(const std::string& section, const std::string& value) = 0;
};

}  // namespace database
