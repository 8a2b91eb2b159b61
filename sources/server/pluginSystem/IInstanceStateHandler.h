#pragma once

#include <string>

#include "shared/plugin/vPluginApi/historization/Enums.h"

namespace pluginSystem {

/// Hears what a plugin says of its own state. Any thread may call; a failure of the database is thrown.
class IInstanceStateHandler {
public:
  using EPluginState = shared::plugin::vPluginApi::historization::EPluginState;

  virtual ~IInstanceStateHandler() = default;

  /// The message explains the states Custom and Error; its data is JSON text.
  virtual void setState(const EPluginState& state, const std::string& customMessageId,
                        const std::string& customMessageData) = 0;

  /// Stores again the last state of the instance's life that could not be stored, if no later one was since. Throws
  /// nothing.
  virtual void recordAgain() = 0;
};

/// Hears that an instance's process could not be launched.
class IInstanceStartErrorObserver {
public:
  virtual ~IInstanceStartErrorObserver() = default;

  virtual void signalStartError(const std::string& error) = 0;
};

}  // namespace pluginSystem
