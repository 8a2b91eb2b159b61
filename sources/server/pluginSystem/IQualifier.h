#pragma once

#include <string>

#include "shared/plugin/information/IInformation.h"

namespace pluginSystem {

/// Records the loads, unloads and crashes of each version of a plugin, and judges by them how reliable it is. Any
/// thread may call; a failure of the database is thrown.
class IQualifier {
public:
  using IInformation = shared::plugin::information::IInformation;

  static constexpr int kNotEnoughData = -1;

  virtual ~IQualifier() = default;

  virtual void signalLoad(const IInformation& plugin) = 0;
  virtual void signalUnload(const IInformation& plugin) = 0;
  virtual void signalCrash(const IInformation& plugin, const std::string& reason) = 0;

  virtual bool isSafe(const IInformation& plugin) = 0;

  /// From 0 to 100, or kNotEnoughData.
  virtual int getQualityIndicator(const IInformation& plugin) = 0;
};

}  // namespace pluginSystem
