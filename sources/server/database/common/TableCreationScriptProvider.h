/*
 * Declares the provider that gives the table and index scripts for the engine described by the
 * dialect it is made with.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/database/ITableCreationScriptProvider.h"

namespace database::common {

/// The one schema, written out for either engine.
class CTableCreationScriptProvider : public ITableCreationScriptProvider {
public:
  /// All in which the engines' schemas differ.
  struct Dialect {
    // What follows the column name "id" in the tables keyed by it.
    std::string automaticId;
    std::string real;
    // What follows the column name pluginRelease, without a comma.
    std::string pluginRelease;
    // Ends the scripts of the acquisition and acquisition summary tables only.
    std::string historyTableOptions;
    // Handed out unchanged, as is summaryIndex: no table script includes them.
    std::vector<std::string> indexes;
    std::string summaryIndex;
  };

  explicit CTableCreationScriptProvider(Dialect dialect);

  std::vector<CDatabaseTable> getTables() const override;
  std::string getTable(const CDatabaseTable& table) const override;
  std::string getTablePluginEventLoggerWithoutRelease() const override;
  std::vector<std::string> getTableIndexes() const override { return m_dialect.indexes; }
  std::string getSummaryIndex() const override { return m_dialect.summaryIndex; }

private:
  void define(const CDatabaseTable& table, const std::string& columns, const std::string& options = {});
  std::string script(const CDatabaseTable& table, const std::string& columns) const;

  const Dialect m_dialect;
  // Filled by the constructor alone, in the order of definition.
  std::vector<std::pair<CDatabaseTable, std::string>> m_scripts;
};

}  // namespace database::common
