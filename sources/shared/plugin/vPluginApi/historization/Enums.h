#pragma once

#include "shared/enumeration/ExtendedEnum.h"

// The values of enumerated keywords. Their names are the value texts that are stored and shown.
namespace shared::plugin::vPluginApi::historization {

VIRELO_ENUM(EArmingAlarmStatus, kDisarmed, kArmedAtHome, kArmedAway);

VIRELO_ENUM(ECameraMoveCommand, kLeft, kRight, kUp, kDown, kPosition1, kProgramPosition1, kPosition2, kProgramPosition2,
            kPosition3, kProgramPosition3, kPosition4, kProgramPosition4, kCenterPosition, kProgramCenterPosition,
            kSweep, kProgramSweep);

VIRELO_ENUM(ECurtainCommand, kStop, kOpen, kClose);

/// The plugin protocol carries these two by number.
VIRELO_ENUM(EDeviceState, kUnknown, kActive, kBusy, kAsleep, kDead, kCustom);
VIRELO_ENUM(EPluginState, kUnknown, kError, kStopped, kRunning, kCustom, kWaitDebugger);

VIRELO_ENUM(EUpDownStopCommand, kStop, kUp, kDown);

VIRELO_ENUM(EWeatherCondition, kSunny, kCloudy, kCloudyGusts, kCloudyWindy, kCloudyHigh, kPartlyCloudy, kFog, kHail,
            kHaze, kDrizzle, kLightning, kRain, kRainMix, kRainWind, kShowers, kSleet, kSleetStorm, kSnow,
            kSnowThunderstorm, kSnowWind, kSprinkle, kStormShowers, kThunderstorm, kWindy, kLightWind, kNightClear,
            kNightCloudy, kNightCloudyGusts, kNightCloudyWindy, kNightCloudyHigh, kNightPartlyCloudy, kNightFog,
            kNightHail, kNightHaze, kNightLightning, kNightRain, kNightRainMix, kNightRainWind, kNightShowers,
            kNightSleet, kNightSleetStorm, kNightSnow, kNightSnowThunderstorm, kNightSnowWind, kNightSprinkle,
            kNightStormShowers, kNightThunderstorm, kNightWindy, kNightLightWind);

}  // namespace shared::plugin::vPluginApi::historization
