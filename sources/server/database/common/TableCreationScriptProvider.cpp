/*
 * Builds the CREATE TABLE texts of the whole schema once, in the constructor, and then only looks
 * them up. Each table goes through define(), which has script() wrap its columns and key, adds the
 * table's options and stores the result beside the table. Where the engines differ, the text comes
 * from the dialect. The plugin event table has a second form, made on request from the same column
 * list.
 */
#include "server/database/common/TableCreationScriptProvider.h"

#include "server/database/common/DatabaseTables.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace database::common {
namespace {

using namespace tables;

// The argument goes in as it is, so it is either empty or a whole column definition ending with a
// comma and a space.
std::string pluginEventColumns(const std::string& releaseColumn) {
  return "eventDate TEXT NOT NULL, pluginName TEXT NOT NULL, pluginVersion TEXT NOT NULL, " + releaseColumn +
         "eventType TEXT DEFAULT 'unload', message TEXT";
}

}  // namespace

// The order of the calls below is the order in which getTables() lists the tables. The id column
// is not written in any of these lists, as script() adds it for the tables whose key is "id".
CTableCreationScriptProvider::CTableCreationScriptProvider(Dialect dialect) : m_dialect(std::move(dialect)) {
  const auto& real = m_dialect.real;
  define(kConfiguration, "section VARCHAR(50) NOT NULL, value TEXT NOT NULL, lastModificationDate TEXT");
  define(kDevice,
         "pluginId INTEGER NOT NULL, name TEXT NOT NULL, friendlyName TEXT NOT NULL, model TEXT, details TEXT");
  define(kPlugin,
         "displayName TEXT NOT NULL, type TEXT NOT NULL, configuration TEXT, autoStart INTEGER DEFAULT 1, "
         "category TEXT NOT NULL DEFAULT 'user'");
  define(kKeyword,
         "deviceId INTEGER NOT NULL, capacityName TEXT NOT NULL, accessMode TEXT NOT NULL, name TEXT NOT NULL, "
         "friendlyName TEXT, type TEXT NOT NULL, units TEXT, typeInfo TEXT, measure TEXT NOT NULL, details TEXT");
  define(kPage, "name TEXT NOT NULL, pageOrder INTEGER DEFAULT 0");
  define(kWidget,
         "idPage INTEGER NOT NULL, type TEXT NOT NULL, sizeX INTEGER DEFAULT 1, sizeY INTEGER DEFAULT 1, "
         "position INTEGER DEFAULT 0, title TEXT, configuration TEXT");
  define(kPluginEventLogger, pluginEventColumns("pluginRelease " + m_dialect.pluginRelease + ", "));
  define(kEventLogger, "date TEXT NOT NULL, code TEXT NOT NULL DEFAULT 'defaultcode', who TEXT, what TEXT");
  define(kAcquisition, "date TEXT NOT NULL, keywordId INTEGER NOT NULL, value TEXT NOT NULL",
         m_dialect.historyTableOptions);
  define(kAcquisitionSummary,
         "type TEXT NOT NULL, date TEXT NOT NULL, keywordId INTEGER NOT NULL, avgValue " + real +
             " NOT NULL, minValue " + real + " NOT NULL, maxValue " + real + " NOT NULL",
         m_dialect.historyTableOptions);
  define(kRule,
         "name TEXT NOT NULL, description TEXT, interpreter TEXT NOT NULL, editor TEXT NOT NULL, model TEXT, "
         "content TEXT, configuration TEXT, autoStart INTEGER DEFAULT 1, state TEXT NOT NULL DEFAULT 'Stopped', "
         "errorMessage TEXT, startDate TEXT, stopDate TEXT");
  define(kRecipient, "firstName TEXT NOT NULL, lastName TEXT");
  define(kRecipientField,
         "idRecipient INTEGER NOT NULL, pluginType TEXT NOT NULL, fieldName TEXT NOT NULL, value TEXT");
}

std::vector<CDatabaseTable> CTableCreationScriptProvider::getTables() const {
  std::vector<CDatabaseTable> all;
  for (const auto& entry : m_scripts)
    all.push_back(entry.first);
  return all;
}

// Tables are matched by name alone, and a name that was not defined throws instead of giving an
// empty script.
std::string CTableCreationScriptProvider::getTable(const CDatabaseTable& table) const {
  for (const auto& [known, text] : m_scripts) {
    if (known.getName() == table.getName())
      return text;
  }
  throw shared::exception::COutOfRange(shared::concat("table ", table.getName()));
}

// Not kept in m_scripts, so getTable() gives the form with the release column. Both forms create a
// table of the same name.
std::string CTableCreationScriptProvider::getTablePluginEventLoggerWithoutRelease() const {
  return script(kPluginEventLogger, pluginEventColumns(""));
}

// The options follow the closing parenthesis with no separator added.
void CTableCreationScriptProvider::define(const CDatabaseTable& table, const std::string& columns,
                                          const std::string& options) {
  m_scripts.emplace_back(table, script(table, columns) + options);
}

// With the key "id" the body starts with "id" and the dialect's automaticId, and no PRIMARY KEY
// clause is added here. Another key is put in the clause as it is: columns "a TEXT, b TEXT" with
// the key "a, b" end in "PRIMARY KEY (a, b)", so such a key must name columns of the list.
std::string CTableCreationScriptProvider::script(const CDatabaseTable& table, const std::string& columns) const {
  const auto body = table.getKey() == "id" ? "id " + m_dialect.automaticId + ", " + columns
                                           : shared::concat(columns, ", PRIMARY KEY (", table.getKey(), ")");
  return shared::concat("CREATE TABLE ", table.getName(), " (", body, ")");
}

}  // namespace database::common
