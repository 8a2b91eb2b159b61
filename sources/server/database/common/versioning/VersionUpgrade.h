#pragma once

#include "server/database/IDatabaseRequester.h"
#include "shared/versioning/Version.h"

namespace database::common::versioning {

/// Brings the schema from its stored version to the newest, creating it first if the database holds none. A newer
/// schema is left as it is.
///
/// Each step is one transaction that also stores its version. So after a failure, which throws CVersionException, the
/// database is whole at the version before, and the next start goes on from there.
void checkForUpgrade(IDatabaseRequester& engine, const shared::versioning::CVersion& storedVersion);

}  // namespace database::common::versioning
