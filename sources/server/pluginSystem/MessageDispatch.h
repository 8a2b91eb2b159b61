#pragma once

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "plugin_IPC/vireloToPlugin.pb.h"
#include "shared/plugin/vPluginApi/IVPluginApi.h"

namespace pluginSystem {

/// Carries out a plugin's request or notification, and returns the answer: for a notification, one with nothing set.
/// Only the requests for a device's details and for a recipient's value answer a failure; the others throw it.
plugin_IPC::toPlugin::msg dispatch(const plugin_IPC::toVirelo::msg& message,
                                   shared::plugin::vPluginApi::IVPluginApi& api);

}  // namespace pluginSystem
