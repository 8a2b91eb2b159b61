#pragma once

#include <string>
#include <vector>

#include "server/database/common/DatabaseNames.h"

namespace database {

/// The statements that create a fresh database in one engine's dialect. They give the layout of version 1.0.0, but for
/// Configuration, which has its current one; the upgrades do the rest.
class ITableCreationScriptProvider {
public:
  virtual ~ITableCreationScriptProvider() = default;

  /// In the order of their creation.
  virtual std::vector<common::CDatabaseTable> getTables() const = 0;

  /// Throws COutOfRange for a table that is not one of those.
  virtual std::string getTable(const common::CDatabaseTable& table) const = 0;

  /// PluginEventLogger as it is from version 3.0.0 on.
  virtual std::string getTablePluginEventLoggerWithoutRelease() const = 0;

  virtual std::vector<std::string> getTableIndexes() const = 0;
  /// The index of the summaries by keyword, which any version may find or lack.
  virtual std::string getSummaryIndex() const = 0;
};

}  // namespace database
