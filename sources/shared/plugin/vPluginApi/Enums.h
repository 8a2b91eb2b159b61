#pragma once

#include "shared/enumeration/ExtendedEnum.h"

// What describes a keyword. The names are stored in the database and travel to plugins and web clients.
namespace shared::plugin::vPluginApi {

/// With kNoHistory only the last value is kept: no acquisitions and no summaries.
VIRELO_ENUM(EHistoryDepth, kDefault, kNoHistory);

/// Only a kGetSet keyword takes commands.
VIRELO_ENUM(EKeywordAccessMode, kNoAccess, kGet, kGetSet);

VIRELO_ENUM(EKeywordDataType, kNoData, kString, kNumeric, kBool, kJson, kEnum, kDateTime);

/// A kIncrement value is added to the keyword's last value; the others are stored as they come.
VIRELO_ENUM(EMeasureType, kAbsolute, kIncrement, kCumulative = 3);

}  // namespace shared::plugin::vPluginApi
