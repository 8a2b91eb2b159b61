#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "shared/plugin/vPluginApi/historization/IHistorizable.h"

namespace dataAccessLayer {

/// Stores keyword values, dated now, refreshes the summaries that they fall into, and announces both once they are
/// committed. Values of blacklisted keywords are dropped. Any thread may call.
class IAcquisitionHistorizer {
public:
  using IHistorizable = shared::plugin::vPluginApi::historization::IHistorizable;

  virtual ~IAcquisitionHistorizer() = default;

  virtual void saveData(int keywordId, const IHistorizable& data) = 0;

  /// One value for each id. All are stored or none; throws what the database threw.
  virtual void saveData(const std::vector<int>& keywordIds,
                        const std::vector<boost::shared_ptr<const IHistorizable>>& data) = 0;

  /// Values of one device's keywords, each of the keyword that its getKeyword() names, as a plugin sends them. All are
  /// stored or none; a name that the device has no keyword of throws CEmptyResult.
  virtual void saveDeviceData(int deviceId, const std::vector<boost::shared_ptr<const IHistorizable>>& data) = 0;
};

}  // namespace dataAccessLayer
