#pragma once

#include "shared/RunningSet.h"

namespace automation {

class CRule;

/// The rules that run; a turn of a rule is the sole right to start, stop or change it.
using CStartedRules = shared::CRunningSet<CRule>;

}  // namespace automation
