#pragma once

#include <optional>
#include <string>

#include "server/database/IDatabaseRequester.h"
#include "shared/versioning/Version.h"

// The version of the schema is a row of the table Configuration. Until version 4.2.0 that table held one row for each
// setting, under a section and a name; since then it holds one JSON document for each section.
namespace database::common::versioning {

/// 0.0.0 when the table or the row is missing. Throws when it cannot be read or is no version.
shared::versioning::CVersion getDatabaseVersion(IDatabaseRequester& engine);

/// In whichever layout the table has.
void setDatabaseVersion(IDatabaseRequester& engine, const shared::versioning::CVersion& version);

bool hasOldConfigurationLayout(IDatabaseRequester& engine);

std::optional<std::string> readOldConfigurationValue(IDatabaseRequester& engine, const std::string& section,
                                                     const std::string& name);

/// Replaces the section's row, in the current layout.
void insertConfigurationSection(IDatabaseRequester& engine, const std::string& section, const std::string& value);

}  // namespace database::common::versioning
