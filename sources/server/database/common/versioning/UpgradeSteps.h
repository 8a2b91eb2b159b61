#pragma once

#include <vector>

#include "server/database/IDatabaseRequester.h"
#include "shared/versioning/Version.h"

namespace database::common::versioning {

/// What turns the version before it into `version`. It runs inside a transaction, and throws on failure.
struct UpgradeStep {
  shared::versioning::CVersion version;
  void (*apply)(IDatabaseRequester& engine);
};

/// In ascending order, from 1.0.0 on. Databases in the field have been through these: change none, add new ones.
const std::vector<UpgradeStep>& upgradeSteps();

}  // namespace database::common::versioning
