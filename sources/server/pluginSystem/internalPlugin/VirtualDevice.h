#pragma once

#include "shared/plugin/vPluginApi/IVPluginApi.h"
#include "shared/plugin/vPluginApi/Requests.h"

namespace pluginSystem::internalPlugin {

/// Gives a device that was added by hand its one keyword, of a standard capacity or of an enumeration of the user's,
/// and a first value. Throws std::invalid_argument.
void createVirtualDevice(shared::plugin::vPluginApi::IVPluginApi& api,
                         const shared::plugin::vPluginApi::IManuallyDeviceCreationData& data);

}  // namespace pluginSystem::internalPlugin
