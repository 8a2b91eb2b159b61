#pragma once

#include "shared/enumeration/ExtendedEnum.h"

// The names of these values are stored in the database and sent to web clients.
namespace database::entities {

VIRELO_ENUM(ESecurityAccess, kNone, kAdmin, kUser);

VIRELO_ENUM(EEventType, kUnload, kLoad, kCrash, kInfo, kError);

VIRELO_ENUM(EPluginCategory, kSystem, kUser);

VIRELO_ENUM(EAcquisitionSummaryType, kHour, kDay, kMonth, kYear);

VIRELO_ENUM(ESystemEventCode, kRuleFailed = -6, kThreadFailed, kTaskFailed, kPluginDisabled, kPluginCrash, kVireloCrash,
            kDefaultCode, kStarted, kStopped, kUpdated, kUpdateAvailable);

VIRELO_ENUM(ERuleState, kStopped, kRunning, kError);

}  // namespace database::entities
