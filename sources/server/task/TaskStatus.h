/*
 * Names the states of a run: under way, succeeded or failed.
 */
#pragma once

#include "shared/enumeration/ExtendedEnum.h"

namespace task {

VIRELO_ENUM(ETaskStatus, kStarted, kSuccess, kFail);

}  // namespace task
